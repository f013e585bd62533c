#pragma once
// A cursor over an XML document with the six operations the event walk needs (pugixml below).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CXmlCursor {
public:
    CXmlCursor();
    ~CXmlCursor();
    CXmlCursor(const CXmlCursor&) = delete;
    CXmlCursor& operator=(const CXmlCursor&) = delete;

    // Builds the tree; the position is the document with no current element. Returns whether the
    // text was well formed; the elements read before an error are still offered.
    bool Parse(const char* data, std::size_t length);
    // The same without a copy of the text: the tree lives in data, which parsing changes.
    bool ParseInPlace(char* data, std::size_t length);
    // First child of the parent named name after the current element (or from the first child).
    bool FindElem(const char* name);
    void IntoElem();   // current becomes parent, no current; nothing without a current element
    void OutOfElem();  // parent becomes current, its parent becomes parent; nothing at the top
    std::string GetData() const;  // element text, empty with child elements
    // The same text without copying it when it is one piece (a picture's Base64 usually is);
    // otherwise it is put together in storage. Valid until the next Parse.
    std::string_view GetDataView(std::string& storage) const;
    std::string GetAttrib(const char* name) const;  // empty when missing

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
