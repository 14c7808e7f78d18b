// The streaming parse against the DOM wrapper: the same nodes of the root
// element (text nodes joined across references, each CDATA section, comment
// and processing instruction, attributes with the document's defaults), the
// same failures with the same texts, and the text conversion of the DOM
// wrapper for texts of known length. Both read a document without a document
// type with the scanner that checks well-formedness only, so such documents
// are also held against a plain DOM parse by the general scanner, and against
// both parsers' full parse of the same document given a document type: the
// fuzz targets' seeds, generated bodies, the benchmark's report shapes and
// the documents here. Escaped characters are text however many there are.
#include "bodyfixture.h"
#include "bodyshapes.h"
#include "xmldom.h"
#include "xmlsafety.h"
#include "xmlstream.h"

#include "qktest.h"
#include "reportfixture.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <filesystem>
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

    // How the DOM wrapper and the streaming parse read a file: whether each
    // accepted it, and the nodes of its root element.
    struct Read {
        bool dom = false, stream = false;
        std::vector<std::string> domNodes, streamNodes;
    };
    Read readBoth(const std::string &file) {
        Read r;
        CXmlParser dom;
        r.dom = dom.parse(file.c_str()) == 1;
        CXmlNode root;
        if (r.dom && dom.getRootElement(root) == 1)
            domLines(root.domNode(), r.domNodes);
        CXmlStream stream;
        Lines lines;
        r.stream = stream.parse(file.c_str(), lines) == 1;
        if (r.stream)
            r.streamNodes = lines.lines;
        return r;
    }
};

// A text as a document holds it in character references only.
std::string characterReferences(const std::string &text) {
    std::string out;
    for (char c : text)
        out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
    return out;
}

// Documents whose texts and attributes hold more references to the
// predefined entities than the bound on entity expansions, each with the
// nodes of its root element.
struct EscapedDocument {
    const char *what;
    std::string xml;
    std::vector<std::string> nodes;
};

std::vector<EscapedDocument> escapedDocuments() {
    // An element of the root: its attribute a and its text, escaped as
    // predefined references, or with numeric as character references.
    struct Element {
        std::string a, text;
        bool numeric = false;
    };
    auto document = [](const char *what, const std::vector<Element> &elements) {
        EscapedDocument d{what, "<r>", {"<r>"}};
        for (const Element &e : elements) {
            auto escape = [&e](const std::string &text) {
                return e.numeric ? characterReferences(text) : laytest::escape(text, true);
            };
            d.xml += "<e" + (e.a.empty() ? "" : " a=\"" + escape(e.a) + "\"") + ">" + escape(e.text) + "</e>";
            d.nodes.push_back("<e" + (e.a.empty() ? "" : " a=" + e.a) + ">");
            if (!e.text.empty())
                d.nodes.push_back("text:" + e.text);
            d.nodes.push_back("</>");
        }
        d.xml += "</r>";
        d.nodes.push_back("</>");
        return d;
    };
    auto times = [](int n, const Element &e) { return std::vector<Element>(static_cast<size_t>(n), e); };
    std::vector<Element> mixed = times(1200, {"<'a'>", "\"b\" & 'c'"});
    mixed.push_back({"", std::string(5000, '&'), true});
    return {
        document("one text with 10,001 &amp;", {{"", std::string(10001, '&')}}),
        document("10,200 &lt; over 200 elements", times(200, {"", std::string(51, '<')})),
        document("30,000 &quot; in the attributes of 3 elements", times(3, {std::string(10000, '"'), ""})),
        document("10,500 elements each holding A&amp;B", times(10500, {"", "A&B"})),
        document("all five in texts and attributes, and character references", mixed),
    };
}

// The document with a document type declared right before its root element,
// so that the general scanner reads it; "" when it has a document type.
std::string withDocumentType(const std::string &xml) {
    size_t at = qkxml::rootElementAt(xml);
    if (at == std::string::npos)
        return "";
    std::string out = xml;
    out.insert(at, "<!DOCTYPE r>");
    return out;
}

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

// Predefined and character references are text however many there are:
// only expansions of declared entities are bounded. Both parsers read each
// document to the same nodes, with and without a document type.
TEST_F(XmlStreamTest, EscapedCharactersAreTextHoweverMany) {
    for (const EscapedDocument &d : escapedDocuments()) {
        size_t predefined = 0;
        for (const char *name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            for (size_t at = d.xml.find(name); at != std::string::npos; at = d.xml.find(name, at + 1))
                ++predefined;
        ASSERT_GT(predefined, 10000u) << d.what;
        for (const std::string &xml : {d.xml, withDocumentType(d.xml)}) {
            bool typed = xml != d.xml;
            Read r = readBoth(writeFile("escaped.xml", xml));
            EXPECT_TRUE(r.dom && r.stream) << d.what << (typed ? ", with a document type" : "");
            EXPECT_TRUE(r.domNodes == d.nodes) << d.what << (typed ? ", with a document type" : "");
            EXPECT_TRUE(r.streamNodes == d.nodes) << d.what << (typed ? ", with a document type" : "");
        }
    }
}

// The bound holds for declared entities: an external entity (read as empty
// text) referenced 10,001 times is refused by both parsers, 10,000 times read.
TEST_F(XmlStreamTest, ExpansionsOfDeclaredEntitiesStayBounded) {
    auto references = [](int n) {
        std::string xml = "<!DOCTYPE r [<!ENTITY ext SYSTEM \"absent.txt\">]>\n<r>";
        for (int i = 0; i < n; ++i)
            xml += "&ext;&amp;";
        return xml + "</r>";
    };
    Read r = readBoth(writeFile("bounded.xml", references(10000)));
    EXPECT_TRUE(r.dom && r.stream);
    EXPECT_EQ(r.domNodes, (std::vector<std::string>{"<r>", "text:" + std::string(10000, '&'), "</>"}));

    std::string file = writeFile("unbounded.xml", references(10001));
    CXmlParser dom;
    EXPECT_EQ(dom.parse(file.c_str()), 0);
    EXPECT_NE(std::string(dom.getErrorText()).find("more than '10000' entity expansions"), std::string::npos)
        << dom.getErrorText();
    CXmlStream stream;
    Lines lines;
    EXPECT_EQ(stream.parse(file.c_str(), lines), 0);
    EXPECT_STREQ(stream.getErrorText(), dom.getErrorText());
}

// A document without a document type is read by the scanner that checks
// well-formedness only; given a document type, the same document goes
// through the full parse. Both accept and refuse the same documents and give
// the same nodes, through the DOM wrapper and the streaming parse alike.
TEST_F(XmlStreamTest, TheWellFormednessScanAndTheFullParseAgree) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> documents; // what, text
    for (const char *corpus : {"/corpus", "/../layout/corpus", "/../regressions/body"})
        for (const auto &entry : fs::directory_iterator(std::string(QK_FUZZ_BODY) + corpus))
            documents.emplace_back(entry.path().string(), bodytest::readFile(entry.path().string()));
    int n = 0;
    for (const std::string &body : bodytest::generatedBodies(150, 20240301))
        documents.emplace_back("generated body " + std::to_string(++n), body);
    for (const bodyshapes::Shape &shape : bodyshapes::shapes()) {
        std::string report = path(std::string("shapes/") + shape.name + ".xml");
        ASSERT_TRUE(bodyshapes::writeReport(shape.name, report, report + ".layout.xml", 0, 150000));
        documents.emplace_back(std::string("shape ") + shape.name, bodytest::readFile(report));
    }
    for (const EscapedDocument &d : escapedDocuments())
        documents.emplace_back(d.what, d.xml);
    documents.emplace_back("the body fixture's report", laytest::toXml(bodytest::sampleReport()));
    for (const char *xml : {"<a><b></a>", "<a>&undeclared;</a>", "<r a=\"<\"/>", "<r/><r/>", "<r>&#0;</r>",
                            "<r><![CDATA[x]]</r>",
                            "<r>"
                            "&amp;&lt;&gt;&quot;&apos;&#38;&#x3C;"
                            "</r>"})
        documents.emplace_back(xml, xml);

    int compared = 0, accepted = 0;
    for (const auto &[what, xml] : documents) {
        std::string typed = withDocumentType(xml);
        if (typed.empty())
            continue;
        ++compared;
        Read scanned = readBoth(writeFile("scanned.xml", xml)), full = readBoth(writeFile("full.xml", typed));
        ASSERT_EQ(scanned.dom, full.dom) << what;
        ASSERT_EQ(scanned.stream, full.stream) << what;
        ASSERT_EQ(scanned.dom, scanned.stream) << what;
        EXPECT_TRUE(scanned.domNodes == full.domNodes) << what;
        EXPECT_TRUE(scanned.streamNodes == full.streamNodes) << what;
        accepted += scanned.dom ? 1 : 0;
    }
    // Most of them reach the root element without a document type (the
    // others go through the full parse anyway), and both outcomes occur.
    EXPECT_GT(compared * 5, static_cast<int>(documents.size()) * 4);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, compared);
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
