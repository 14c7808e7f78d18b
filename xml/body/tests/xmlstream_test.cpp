// The streaming parse against the DOM wrapper: the same nodes of the root
// element (text nodes joined across references, each CDATA section, comment
// and processing instruction, attributes with the document's defaults), the
// same failures with the same texts, and the text conversion of the DOM
// wrapper for texts of known length. Both read a document without a document
// type with the scanner that checks well-formedness only, so such documents
// are also held against a plain DOM parse by the general scanner.
#include "xmldom.h"
#include "xmlstream.h"

#include "qktest.h"
#include "reportfixture.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <string>
#include <vector>

namespace {

// The attributes that the nodes below are asked for.
const char16_t *const kAttributes[] = {u"a", u"b", u"layout", u"rc"};

std::string utf8(const char16_t *text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::string utf8(const char16_t *text) {
    return text == nullptr ? "" : utf8(text, std::char_traits<char16_t>::length(text));
}

// The nodes as lines: "<name a=.. >", "</>", "text:...", "cdata:...",
// "comment:...", "pi:target data".
class Lines : public CXmlStreamHandler {
  public:
    void startElement(const char16_t *name, const CXmlAttributes &attributes) override {
        std::string line = "<" + utf8(name);
        for (const char16_t *a : kAttributes)
            if (const char16_t *v = attributes.value(a))
                line += " " + utf8(a) + "=" + utf8(v);
        lines.push_back(line + ">");
    }
    void endElement() override { lines.push_back("</>"); }
    void text(const char16_t *chars, size_t length, bool continued) override {
        if (continued && !lines.empty())
            lines.back() += utf8(chars, length);
        else
            lines.push_back("text:" + utf8(chars, length));
    }
    void cdata(const char16_t *chars, size_t length) override {
        lines.push_back("cdata:" + utf8(chars, length));
    }
    void comment(const char16_t *text) override { lines.push_back("comment:" + utf8(text)); }
    void processingInstruction(const char16_t *target, const char16_t *data) override {
        lines.push_back("pi:" + utf8(target) + " " + utf8(data));
    }
    std::vector<std::string> lines;
};

void domLines(const xercesc::DOMNode *node, std::vector<std::string> &lines) {
    switch (node->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE: {
        std::string line = "<" + utf8(node->getNodeName());
        const auto *element = static_cast<const xercesc::DOMElement *>(node);
        for (const char16_t *a : kAttributes)
            if (const auto *attr = element->getAttributeNode(a))
                line += " " + utf8(a) + "=" + utf8(attr->getValue());
        lines.push_back(line + ">");
        for (const auto *c = node->getFirstChild(); c != nullptr; c = c->getNextSibling())
            domLines(c, lines);
        lines.push_back("</>");
        return;
    }
    case xercesc::DOMNode::TEXT_NODE:
        lines.push_back("text:" + utf8(node->getNodeValue()));
        return;
    case xercesc::DOMNode::CDATA_SECTION_NODE:
        lines.push_back("cdata:" + utf8(node->getNodeValue()));
        return;
    case xercesc::DOMNode::COMMENT_NODE:
        lines.push_back("comment:" + utf8(node->getNodeValue()));
        return;
    case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
        lines.push_back("pi:" + utf8(node->getNodeName()) + " " + utf8(node->getNodeValue()));
        return;
    default:
        lines.push_back("other");
    }
}

class XmlStreamTest : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(xmlInitialize(), 1);
    }
};

TEST_F(XmlStreamTest, NodesAreTheDomWrappersNodes) {
    const char *documents[] = {
        "<r><e><![CDATA[]]>x</e><e><![CDATA[a]]><![CDATA[b]]></e><?pi   data  x  ?><?e?><e/>"
        "<e>a&amp;b&#13;c\r\nd\re</e><x a=\" a\r\n\tb&#10;c \"/></r>",
        "<!DOCTYPE r [<!ELEMENT r (e|row)*><!ELEMENT e (#PCDATA)><!ATTLIST row layout CDATA \"DTL1.1\" rc "
        "NMTOKEN "
        "#IMPLIED><!ENTITY ext SYSTEM \"nothing.txt\">]>\n<r>\n <e>a&ext;b</e> <row rc=\"  12  "
        "\"/>&ext;<!--c-->"
        "\n<e>&ext;</e><e><!--cc-->x</e></r>",
        "<?xml version=\"1.0\"?><!-- before --><?before x?><r "
        "b=\"1\">t<!--m-->u<![CDATA[v]]>w<?p?>z</r><!--after-->",
        "<body><body>inner</body>tail</body>",
        // Read by the scanner that checks well-formedness only (no document
        // type declaration before the root), and by the general one (a
        // declaration after other nodes of the prolog, whose default
        // attribute must be there).
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a -->\r\n<?p x?>\t<_r "
        "a=\"\xC3\xA9\">\xC3\xA9</_r>",
        "<?xml version=\"1.0\"?><!-- c --><?p x?>\n<!DOCTYPE r [<!ATTLIST r d CDATA \"dflt\">]><r/>",
    };
    for (const char *document : documents) {
        std::string file = writeFile("doc.xml", document);
        CXmlParser dom;
        ASSERT_EQ(dom.parse(file.c_str()), 1) << dom.getErrorText();
        CXmlNode root;
        ASSERT_EQ(dom.getRootElement(root), 1);
        std::vector<std::string> expected;
        domLines(root.domNode(), expected);

        CXmlStream stream;
        Lines lines;
        ASSERT_EQ(stream.parse(file.c_str(), lines), 1) << stream.getErrorText();
        EXPECT_EQ(lines.lines, expected) << document;
    }
}

// A document without a document type: the DOM wrapper's nodes are those of
// the general scanner, and the wrapper fails where that scanner does.
TEST_F(XmlStreamTest, DocumentsWithoutADocumentTypeReadAsTheGeneralScannerReadsThem) {
    struct Count : xercesc::HandlerBase {
        void error(const xercesc::SAXParseException &) override { ++errors; }
        void fatalError(const xercesc::SAXParseException &) override { ++errors; }
        int errors = 0;
    };
    const char *documents[] = {
        "<r><e><![CDATA[]]>x</e><e><![CDATA[a]]><![CDATA[b]]></e><?pi   data  x  ?><?e?><e/>"
        "<e>a&amp;b&#13;c\r\nd\re</e><x a=\" a\r\n\tb&#10;c \"/>\n  <e>\t</e>  </r>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a -->\r\n<?p x?>\t<_r "
        "a=\"\xC3\xA9\">\xC3\xA9</_r><!-- z -->",
        "<body><body>inner</body>tail<group a='1' b=\"2\"><row/><row>x</row></group></body>",
        "<a><b></a>",
        "<?xml version=\"1.0\"?>\n<a x=\"1\" x=\"2\"/>",
        "<a>&undeclared;</a>",
        "<r a=\"<\"/>",
        "<r/><r/>",
        "<r><![CDATA[x]]</r>",
    };
    for (const char *document : documents) {
        std::string file = writeFile("doc.xml", document);
        xercesc::XercesDOMParser general;
        general.setValidationScheme(xercesc::XercesDOMParser::Val_Auto);
        general.setCreateEntityReferenceNodes(false);
        Count count;
        general.setErrorHandler(&count);
        try {
            general.parse(file.c_str());
        } catch (...) {
            ++count.errors;
        }
        CXmlParser dom;
        bool parsed = dom.parse(file.c_str()) == 1;
        ASSERT_EQ(parsed, count.errors == 0) << document << ": " << dom.getErrorText();
        if (!parsed)
            continue;
        std::vector<std::string> expected, lines;
        domLines(general.getDocument()->getDocumentElement(), expected);
        CXmlNode root;
        ASSERT_EQ(dom.getRootElement(root), 1);
        domLines(root.domNode(), lines);
        EXPECT_EQ(lines, expected) << document;
    }
}

TEST_F(XmlStreamTest, FailsAsTheDomWrapperWithTheSameText) {
    const std::string documents[] = {
        "<a><b></a>",
        "<?xml version=\"1.0\"?>\n<a x=\"1\" x=\"2\"/>",
        "",
        "<a>&undeclared;</a>",
        "<!DOCTYPE r [<!ENTITY co \"Kelm\">]>\n<r>by &co;</r>",
        // Also an internal entity that an earlier declaration overrides.
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"a\"><!ENTITY x \"y\">]>\n<r/>",
        laytest::withAmplifiedEntity(laytest::XmlElem("r"), "a"),
        "<r>" + std::string(100000, 'x') + "</r><late/>",
        // The same refusal with the declaration after other nodes of the
        // prolog; malformed prologs either way.
        "<!-- c --><?p?>\n<!DOCTYPE r [<!ENTITY co \"Kelm\">]><r>by &co;</r>",
        "\xEF\xBB\xBF<r><a></r>",
        "<?xml version=\"1.0\"?><!-- open",
        "<!--><r/>",
        "<r a=\"1><e/></r>",
        "<r a=\"<\"/>",
        "<r>&#0;</r>",
        "<r/><r/>",
        "<r><![CDATA[x]]</r>",
        "<r><e>x</r></e>",
        "<?xml version=\"1.0\"?>text<r/>",
    };
    for (const std::string &document : documents) {
        std::string file = writeFile("bad.xml", document);
        CXmlParser dom;
        ASSERT_EQ(dom.parse(file.c_str()), 0) << document.substr(0, 60);
        CXmlStream stream;
        Lines lines;
        EXPECT_EQ(stream.parse(file.c_str(), lines), 0) << document.substr(0, 60);
        EXPECT_STREQ(stream.getErrorText(), dom.getErrorText()) << document.substr(0, 60);
    }
    CXmlStream stream;
    Lines lines;
    EXPECT_EQ(stream.parse(path("absent.xml").c_str(), lines), 0);
    EXPECT_EQ(stream.parse("  ", lines), 0);
    EXPECT_STREQ(stream.getErrorText(), "no file name");

    // A handler that throws ends the parse.
    struct Throwing : Lines {
        void endElement() override { throw 1; }
    } throwing;
    std::string file = writeFile("good.xml", "<a><b/><c/></a>");
    EXPECT_EQ(stream.parse(file.c_str(), throwing), 0);
    EXPECT_EQ(throwing.lines, (std::vector<std::string>{"<a>", "<b>"}));
}

TEST(XmlTextConverter, ConvertsAsWideToCodePage) {
    const std::u16string texts[] = {
        u"",
        u"plain ascii",
        u"caf\u00e9",
        u"\u4e2d\u6587 \U0001F600",
        u"\\~",
        u"\xD800 lone",
        std::u16string(65503, u'a'),
        std::u16string(65504, u'a'),
        std::u16string(32752, u'\u00e9'),
        std::u16string(21835, u'\u4e2d'),
    };
    for (int codePage : {0, 1252, 932, 1361, 65001, 12345}) {
        CXmlTextConverter converter(codePage);
        for (const std::u16string &text : texts) {
            CStrBuf expected;
            int ok = wideToCodePage(codePage, text.c_str(), expected);
            std::string out = "left over";
            EXPECT_EQ(converter.convert(text.data(), text.size(), out), ok == 1)
                << codePage << " " << text.size();
            EXPECT_EQ(out, expected.getText()) << codePage << " " << text.size();
        }
    }
}

} // namespace
