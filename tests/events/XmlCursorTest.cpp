#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/XmlCursor.h"

namespace {

// One step of a walk: "find:NAME", "into", "out", "data", "view" (the text without a copy) or
// "attr:NAME", and what it gave.
struct Step {
    std::string op;
    std::string result;  // "1"/"0" for a find, the text for data and attr, "" otherwise
};

// Runs the ops and returns the trace of what each gave, one line per step, so a mismatch shows
// where the walk went astray.
std::string Trace(CXmlCursor& xml, const std::vector<Step>& steps) {
    std::string trace;
    std::string storage;
    for (const Step& s : steps) {
        std::string got;
        if (s.op.rfind("find:", 0) == 0)
            got = xml.FindElem(s.op.c_str() + 5) ? "1" : "0";
        else if (s.op == "into")
            xml.IntoElem();
        else if (s.op == "out")
            xml.OutOfElem();
        else if (s.op == "data")
            got = xml.GetData();
        else if (s.op == "view")
            got = std::string(xml.GetDataView(storage));
        else if (s.op.rfind("attr:", 0) == 0)
            got = xml.GetAttrib(s.op.c_str() + 5);
        trace += s.op + " -> [" + got + "]\n";
    }
    return trace;
}

std::string Expected(const std::vector<Step>& steps) {
    std::string trace;
    for (const Step& s : steps) trace += s.op + " -> [" + s.result + "]\n";
    return trace;
}

const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- leading comment -->\n"
    "<config a=\"x &amp; y\" b='&#65;&#x42;'>\n"
    "  <smartType>  VFD &lt;1&gt;  </smartType>\n"
    "  <?pi ignored?>\n"
    "  <data>A<!-- c -->B<![CDATA[<raw>&amp; ]]>C</data>\n"
    "  <item><x/></item>\n"
    "  <item>second</item>\n"
    "  <crlf>a\r\nb\n</crlf>\n"
    "  <blank>   </blank>\n"
    "  <empty/>\n"
    "</config>\n";

TEST(XmlCursor, WalkTrace) {
    CXmlCursor xml;
    ASSERT_TRUE(xml.Parse(kDoc, sizeof kDoc - 1));
    const std::vector<Step> steps = {
        {"data", ""},             // no current element yet
        {"find:smartType", "0"},  // at document level only the root is a candidate
        {"find:config", "1"},
        {"attr:a", "x & y"},  // entities decoded in attributes
        {"attr:b", "AB"},     // character references too
        {"attr:missing", ""},
        {"data", ""},          // has child elements
        {"find:config", "0"},  // no second root
        {"into", ""},
        {"find:data", "1"},          // skips the elements before it
        {"data", "AB<raw>&amp; C"},  // comment skipped, CDATA as it stands
        {"view", "AB<raw>&amp; C"},  // several pieces put together
        {"find:smartType", "0"},     // searches only after the current element
        {"data", "AB<raw>&amp; C"},  // a failed find leaves the position
        {"find:item", "1"},
        {"data", ""},  // child element: no text
        {"view", ""},
        {"find:item", "1"},
        {"data", "second"},
        {"view", "second"},  // one piece
        {"find:item", "0"},
        {"find:crlf", "1"},
        {"data", "a\r\nb\n"},  // line ends untouched
        {"find:blank", "1"},
        {"data", "   "},  // white space only, kept
        {"out", ""},
        {"find:config", "0"},  // back at document level, config current
        {"into", ""},
        {"find:smartType", "1"},  // entering again starts at the first child
        {"data", "  VFD <1>  "},  // neither trimmed nor collapsed
        {"find:empty", "1"},
        {"data", ""},
        {"into", ""},
        {"find:anything", "0"},
        {"out", ""},
        {"out", ""},
        {"out", ""},  // at the top already: nothing happens
        {"find:config", "0"},
    };
    EXPECT_EQ(Trace(xml, steps), Expected(steps));
}

TEST(XmlCursor, EnterWithoutCurrentStaysPut) {
    CXmlCursor xml;
    const std::string doc = "<config><a>1</a></config>";
    xml.Parse(doc.data(), doc.size());
    const std::vector<Step> steps = {
        {"into", ""}, {"find:config", "1"}, {"into", ""}, {"find:a", "1"}, {"data", "1"},
    };
    EXPECT_EQ(Trace(xml, steps), Expected(steps));
}

TEST(XmlCursor, ParseResetsThePosition) {
    CXmlCursor xml;
    const std::string first = "<config><a/></config>";
    const std::string second = "<other><b>x</b></other>";
    xml.Parse(first.data(), first.size());
    ASSERT_TRUE(xml.FindElem("config"));
    xml.IntoElem();
    ASSERT_TRUE(xml.FindElem("a"));
    xml.Parse(second.data(), second.size());
    EXPECT_FALSE(xml.FindElem("config"));
    EXPECT_TRUE(xml.FindElem("other"));
}

// Not well formed: the parse says so, and the elements read before the fault are walked.
TEST(XmlCursor, TruncatedDocumentKeepsWhatWasRead) {
    CXmlCursor xml;
    const std::string doc = "<?xml version=\"1.0\"?><config><smartType>X</smartType><listInfo cou";
    EXPECT_FALSE(xml.Parse(doc.data(), doc.size()));
    const std::vector<Step> steps = {
        {"find:config", "1"},
        {"into", ""},
        {"find:smartType", "1"},
        {"data", "X"},
    };
    EXPECT_EQ(Trace(xml, steps), Expected(steps));
}

TEST(XmlCursor, EmptyOrMissingTextHasNoElements) {
    CXmlCursor xml;
    EXPECT_FALSE(xml.Parse(nullptr, 0));
    EXPECT_FALSE(xml.FindElem("config"));
    EXPECT_FALSE(xml.Parse("", 0));
    EXPECT_FALSE(xml.FindElem("config"));
    EXPECT_EQ(xml.GetData(), "");
    EXPECT_EQ(xml.GetAttrib("count"), "");
}

}  // namespace
