/*
 * Wraps a pugixml document in a cursor made of a parent node and a current child. Parse or
 * ParseInPlace resets both to the document with no current element. FindElem moves current forward
 * among parent's children, IntoElem descends into current and OutOfElem climbs back, so an element
 * must be found before it is entered. Text is read from the current element's text and CDATA
 * children.
 */
#include "XmlCursor.h"

#include <cstring>
#include <pugixml.hpp>

namespace {
// Entities decoded and CDATA kept, but text otherwise byte for byte: white-space-only text is
// kept and line ends are not normalised. Comments and processing instructions are not built.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata;
}  // namespace

// parent is the node whose children FindElem searches; a null current makes the next search start
// from parent's first child.
struct CXmlCursor::Impl {
    pugi::xml_document doc;
    pugi::xml_node parent;
    pugi::xml_node current;
};

CXmlCursor::CXmlCursor() : m_impl(std::make_unique<Impl>()) { m_impl->parent = m_impl->doc; }

CXmlCursor::~CXmlCursor() = default;

bool CXmlCursor::Parse(const char* data, std::size_t length) {
    // Resetting before the null check leaves an empty tree and a fresh position even when no text
    // is given, so an earlier document is never walked again.
    m_impl->doc.reset();
    m_impl->parent = m_impl->doc;
    m_impl->current = pugi::xml_node();
    if (data == nullptr) return false;
    const pugi::xml_parse_result result =
        m_impl->doc.load_buffer(data, length, kParseFlags, pugi::encoding_auto);
    return static_cast<bool>(result);
}

bool CXmlCursor::ParseInPlace(char* data, std::size_t length) {
    m_impl->doc.reset();
    m_impl->parent = m_impl->doc;
    m_impl->current = pugi::xml_node();
    if (data == nullptr) return false;
    const pugi::xml_parse_result result =
        m_impl->doc.load_buffer_inplace(data, length, kParseFlags, pugi::encoding_auto);
    return static_cast<bool>(result);
}

bool CXmlCursor::FindElem(const char* name) {
    if (name == nullptr) return false;
    pugi::xml_node n =
        m_impl->current ? m_impl->current.next_sibling() : m_impl->parent.first_child();
    for (; n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) {
            m_impl->current = n;
            return true;
        }
    }
    return false;
}

void CXmlCursor::IntoElem() {
    if (!m_impl->current) return;
    m_impl->parent = m_impl->current;
    m_impl->current = pugi::xml_node();
}

void CXmlCursor::OutOfElem() {
    // At the top the position is kept, so an extra OutOfElem does nothing rather than leaving the
    // document.
    if (m_impl->parent == m_impl->doc) return;
    m_impl->current = m_impl->parent;
    m_impl->parent = m_impl->parent.parent();
}

std::string CXmlCursor::GetData() const {
    std::string storage;
    return std::string(GetDataView(storage));
}

std::string_view CXmlCursor::GetDataView(std::string& storage) const {
    storage.clear();
    const pugi::xml_node cur = m_impl->current;
    if (!cur) return {};
    std::string_view single;
    int pieces = 0;
    for (pugi::xml_node n = cur.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        // A child element means mixed content, which is read as no text at all, even if text
        // pieces came before it.
        case pugi::node_element: storage.clear(); return {};
        case pugi::node_pcdata:
        case pugi::node_cdata:
            // One piece is returned as a view into the tree; from the second piece on, the pieces
            // are joined in storage, with the first copied in only then.
            if (++pieces == 1) {
                single = n.value();
            } else {
                if (pieces == 2) storage.assign(single);
                storage += n.value();
            }
            break;
        default: break;
        }
    }
    return pieces > 1 ? std::string_view(storage) : single;
}

std::string CXmlCursor::GetAttrib(const char* name) const {
    if (!m_impl->current || name == nullptr) return {};
    return m_impl->current.attribute(name).value();
}
