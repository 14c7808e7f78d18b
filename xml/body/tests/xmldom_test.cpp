#include "xmldom.h"

#include "qktest.h"
#include "qktestacp.h"
#include "qkwin/codepage.h"
#include "qkwin/registry.h"
#include "reportfixture.h"

#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every test here holds one use of the parser library and never gives it back:
// this library's last xmlTerminate ends it for the whole process.
class XmlDom : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(xmlInitialize(), 1);
        setXmlCodePage(0);
    }
    void TearDown() override {
        setXmlCodePage(0);
        RootFixture::TearDown();
    }

    std::string attr(const CXmlNode &node, const char *name, int markLines = 0) {
        CStrBuf out;
        EXPECT_EQ(node.getAttribute(name, out, markLines), 1) << name;
        return out.getText();
    }
    static std::string name(const CXmlNode &node) {
        CStrBuf out;
        EXPECT_EQ(node.getNodeName(out), 1);
        return out.getText();
    }
    static std::string text(const CXmlNode &node) {
        CStrBuf out;
        EXPECT_EQ(node.getText(out), 1);
        return out.getText();
    }
};

const char *kReport = R"(<?xml version="1.0" encoding="UTF-8"?>
<report id="R1" blank="  " amp="a&amp;b">
  <section name="GH1a"><line id="GH1.2"><field name="a">text one</field><field name="b"/></line></section>
  <!-- note -->
  <section name="DTL1"><line id="DTL1.1"><field name="c"><inner>in</inner>tail</field></line></section>
  <section name="DTL2"><line id="DTL2.1"><field name="d">a<![CDATA[<&>]]>b</field><field
    name="e">a<!--c-->&amp;b<?pi x?>c</field><field name="f"><!--c--><![CDATA[]]></field></line></section>
</report>
)";

TEST_F(XmlDom, WalksElementsAttributesAndTexts) {
    std::string file = writeFile("report.xml", kReport);
    CXmlParser parser;
    ASSERT_EQ(parser.parse(file.c_str()), 1) << parser.getErrorText();
    EXPECT_STREQ(parser.getPath(), file.c_str());
    EXPECT_STREQ(parser.getErrorText(), "");
    CXmlNode root;
    ASSERT_EQ(parser.getRootElement(root), 1);
    EXPECT_EQ(name(root), "report");

    // Attributes: present, absent (empty and 1), entities resolved.
    EXPECT_EQ(attr(root, "id"), "R1");
    EXPECT_EQ(attr(root, "missing"), "");
    EXPECT_EQ(attr(root, "blank"), "  ");
    EXPECT_EQ(attr(root, "amp"), "a&b");
    EXPECT_EQ(root.hasAttribute("id"), 1);
    EXPECT_EQ(root.hasAttribute("missing"), 0);
    CStrBuf out("old");
    EXPECT_EQ(root.getAttribute("", out), 0);
    EXPECT_STREQ(out.getText(), "");
    EXPECT_EQ(root.getAttribute(nullptr, out), 0);
    EXPECT_EQ(root.hasAttribute(""), 0);

    // Descendants by name, in document order, walked with next.
    CXmlNodeList fields;
    ASSERT_EQ(root.getElementsByTagName("field", fields), 1);
    EXPECT_EQ(fields.length(), 6);
    std::vector<std::string> names, texts;
    CXmlNode field;
    while (fields.next(field)) {
        names.push_back(attr(field, "name"));
        texts.push_back(text(field));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // All of the character data, text and CDATA in order, however split;
    // neither a child element's text nor a comment or instruction is part of it.
    EXPECT_EQ(texts, (std::vector<std::string>{"text one", "", "tail", "a<&>b", "a&bc", ""}));
    EXPECT_EQ(fields.next(field), 0);
    EXPECT_TRUE(field.isNull());
    EXPECT_EQ(fields.item(-1, field), 0);
    EXPECT_EQ(fields.item(1, field), 1);
    EXPECT_EQ(attr(field, "name"), "b");

    CXmlNodeList all, none;
    ASSERT_EQ(root.getElementsByTagName("*", all), 1);
    EXPECT_EQ(all.length(), 13);
    ASSERT_EQ(root.getElementsByTagName("nothing", none), 1);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.next(field), 0);
    EXPECT_EQ(root.getElementsByTagName("", none), 0);

    // Children include texts and comments under their DOM names.
    CXmlNodeList children;
    ASSERT_EQ(root.getChildNodes(children), 1);
    std::vector<std::string> childNames;
    CXmlNode child;
    while (children.next(child))
        childNames.push_back(name(child));
    EXPECT_EQ(childNames, (std::vector<std::string>{"#text", "section", "#text", "#comment", "#text",
                                                    "section", "#text", "section", "#text"}));

    parser.forgetPath();
    EXPECT_STREQ(parser.getPath(), "");
    EXPECT_EQ(attr(root, "id"), "R1"); // the document stays
}

TEST_F(XmlDom, NullWrappersFail) {
    CXmlNode node;
    CXmlNodeList list;
    CStrBuf out;
    EXPECT_TRUE(node.isNull());
    EXPECT_EQ(node.getAttribute("id", out), 0);
    EXPECT_EQ(node.hasAttribute("id"), 0);
    EXPECT_EQ(node.getElementsByTagName("*", list), 0);
    EXPECT_EQ(node.getChildNodes(list), 0);
    EXPECT_EQ(node.getNodeName(out), 0);
    EXPECT_EQ(node.getText(out), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.next(node), 0);
    CXmlParser parser;
    EXPECT_EQ(parser.getRootElement(node), 0);
}

TEST_F(XmlDom, RejectsBlankMissingAndMalformedFiles) {
    CXmlParser parser;
    CXmlNode root;
    for (const char *blank : {"", "   "}) {
        EXPECT_EQ(parser.parse(blank), 0);
        EXPECT_STRNE(parser.getErrorText(), "");
    }
    EXPECT_EQ(parser.parse(nullptr), 0);
    EXPECT_EQ(parser.parse(path("absent.xml").c_str()), 0);
    EXPECT_NE(std::string(parser.getErrorText()).find("cannot open"), std::string::npos);

    struct Case {
        const char *content;
        const char *where; // position in the report
    } cases[] = {
        {"<a><b></a>", "line 1"},
        {"<?xml version=\"1.0\"?>\n<a x=\"1\" x=\"2\"/>", "line 2"},
        {"", "line"},
        {"<a>\n</a>\n<b/>", "line 3"},
        {"<a>&undeclared;</a>", "line 1"},
    };
    for (const Case &c : cases) {
        std::string file = writeFile("bad.xml", c.content);
        EXPECT_EQ(parser.parse(file.c_str()), 0) << c.content;
        std::string report = parser.getErrorText();
        EXPECT_NE(report.find(c.where), std::string::npos) << c.content << ": " << report;
        EXPECT_EQ(parser.getRootElement(root), 0);
    }
    // A good parse after failures works and clears the report.
    std::string good = writeFile("good.xml", "<a/>");
    EXPECT_EQ(parser.parse(good.c_str()), 1);
    EXPECT_STREQ(parser.getErrorText(), "");
    EXPECT_EQ(parser.getRootElement(root), 1);
}

// A skipped element of the document element keeps its attributes but none of
// its content, whatever it holds; the same name deeper down and the elements
// around it stay; a fault inside it still fails the parse.
TEST_F(XmlDom, LeavesTheContentOfASkippedElementOut) {
    const char *doc = R"(<report><head><body n="inner"><x/></body></head>
  <body id="B"><row a="1"><e>v</e><body/></row><!-- c --><?pi d?>text<empty/>&amp;</body>
  <tail><e/></tail><body/><body n="again">t</body></report>)";
    CXmlParser parser;
    parser.setSkippedElement("body");
    ASSERT_EQ(parser.parse(writeFile("skip.xml", doc).c_str()), 1) << parser.getErrorText();
    CXmlNode root, node;
    ASSERT_EQ(parser.getRootElement(root), 1);
    CXmlNodeList all;
    ASSERT_EQ(root.getElementsByTagName("*", all), 1);
    std::vector<std::string> names;
    while (all.next(node)) {
        CXmlNodeList children;
        ASSERT_EQ(node.getChildNodes(children), 1);
        names.push_back(name(node) + "/" + attr(node, "n") + attr(node, "id") + "/" +
                        std::to_string(children.length()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"head//1", "body/inner/1", "x//0", "body/B/0", "tail//1",
                                               "e//0", "body//0", "body/again/0"}));

    std::string bad = writeFile("bad.xml", "<report><body><row><e></row></body></report>");
    EXPECT_EQ(parser.parse(bad.c_str()), 0);
    EXPECT_NE(std::string(parser.getErrorText()).find("line 1"), std::string::npos);
    // Without a name, everything is kept again.
    parser.setSkippedElement("");
    ASSERT_EQ(parser.parse(writeFile("skip.xml", doc).c_str()), 1);
    ASSERT_EQ(parser.getRootElement(root), 1);
    ASSERT_EQ(root.getElementsByTagName("row", all), 1);
    EXPECT_EQ(all.length(), 1);
}

// Nothing outside the document is opened: external entities and DTDs read as
// empty text; watched with inotify, so a mere open would show.
TEST_F(XmlDom, NeverReadsExternalResources) {
    std::string secret = writeFile("secret.txt", "SECRET");
    std::string dtd = writeFile("secret.dtd", "<!ENTITY leak \"SECRET\">");
    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>\n<r>&ext;</r>",
        "<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]>\n<r>before&ext;after</r>",
        "<!DOCTYPE r SYSTEM \"file://" + dtd + "\">\n<r>x</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]>\n<r>x</r>",
    };
    for (const std::string &content : cases) {
        int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
        ASSERT_GE(inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS), 0);
        std::string file = writeFile("ext.xml", content);
        CXmlParser parser;
        if (parser.parse(file.c_str())) {
            CXmlNode root;
            ASSERT_EQ(parser.getRootElement(root), 1);
            std::string all = text(root);
            EXPECT_EQ(all.find("SECRET"), std::string::npos) << content;
        }
        char events[4096];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "an external resource was opened: " << content;
        close(watch);
    }
    // The watch does see an open.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN), 0);
    EXPECT_EQ(readFile(secret), "SECRET");
    char events[4096];
    EXPECT_GT(read(watch, events, sizeof events), 0);
    close(watch);
}

// Only a declared entity with a replacement text can expand a small file
// into a huge text: any such declaration fails the parse, before a single
// expansion. Documents without one parse as before.
TEST_F(XmlDom, RefusesInternalEntityDeclarations) {
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>\n<r>&l9;</r>";
    const std::string refused[] = {
        laytest::withAmplifiedEntity(laytest::XmlElem("r"), "a"),
        laughs,
        "<!DOCTYPE r [<!ENTITY co \"Kelm\">]>\n<r>by &co;</r>",
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]>\n<r>&x;</r>",
    };
    CXmlParser parser;
    CXmlNode root;
    for (const std::string &content : refused) {
        EXPECT_EQ(parser.parse(writeFile("refused.xml", content).c_str()), 0) << content.substr(0, 80);
        EXPECT_NE(std::string(parser.getErrorText()).find("entity declarations are refused (line "),
                  std::string::npos)
            << parser.getErrorText();
        EXPECT_EQ(parser.getRootElement(root), 0);
    }

    const struct {
        std::string content, text;
    } accepted[] = {
        {"<!DOCTYPE r>\n<r>a&amp;b&#x41;&lt;</r>", "a&bA<"},
        {"<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ATTLIST r a CDATA \"d\">]>\n<r>x</r>", "x"},
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"absent.txt\">]>\n<r>&ext;after</r>", "after"},
    };
    for (const auto &c : accepted) {
        ASSERT_EQ(parser.parse(writeFile("ok.xml", c.content).c_str()), 1)
            << c.content << ": " << parser.getErrorText();
        ASSERT_EQ(parser.getRootElement(root), 1);
        EXPECT_EQ(text(root), c.text) << c.content;
    }
}

// A Shift_JIS document: "表示" (0x95 0x5C 0x8E 0xA6, a trail byte 0x5C) and
// box-drawing characters; astral and astral2 hold U+1F600 (outside the Basic
// Multilingual Plane) among them: "A😀B─C│D" and "😀│😀─".
const char kSjisReport[] = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                           "<report title=\"\x95\x5C\x8E\xA6\" box=\"\x95\x5C\x84\x9F\x84\xA1x\x84\xA0\" "
                           "vbar=\"\x84\xA0\x84\x9F\" plain=\"abc\" blank=\"  \" "
                           "astral=\"A&#x1F600;B\204\237C\204\240D\" "
                           "astral2=\"&#x1F600;\x84\xA0&#x1F600;\x84\x9F\">\x95\x5C</report>";

TEST_F(XmlDom, ConvertsToTheAnsiCodePageAndToAGivenOne) {
    std::string file = writeFile("sjis.xml", kSjisReport);
    CXmlParser parser;
    ASSERT_EQ(parser.parse(file.c_str()), 1) << parser.getErrorText();

    // The wrapper takes the code page current when it is made.
    setXmlCodePage(932);
    CXmlNode root;
    ASSERT_EQ(parser.getRootElement(root), 1);
    setXmlCodePage(0);
    CXmlNode ansiRoot;
    ASSERT_EQ(parser.getRootElement(ansiRoot), 1);
    EXPECT_EQ(root.codePage(), 932);
    EXPECT_EQ(ansiRoot.codePage(), 0);

    EXPECT_EQ(attr(root, "title"), "\x95\x5C\x8E\xA6");
    EXPECT_EQ(text(root), "\x95\x5C");
    // The ANSI code page (1252 here) lacks them: its default character.
    EXPECT_EQ(attr(ansiRoot, "title"), "??");
}

TEST_F(XmlDom, AnsiCodePageFollowsTheConfiguration) {
    qk::test::setAcp("932");
    std::string file = writeFile("sjis.xml", kSjisReport);
    CXmlParser parser;
    ASSERT_EQ(parser.parse(file.c_str()), 1) << parser.getErrorText();
    CXmlNode root;
    ASSERT_EQ(parser.getRootElement(root), 1);
    EXPECT_EQ(attr(root, "title"), "\x95\x5C\x8E\xA6");
}

TEST_F(XmlDom, MarksLineDrawingCharacters) {
    std::string file = writeFile("sjis.xml", kSjisReport);
    CXmlParser parser;
    ASSERT_EQ(parser.parse(file.c_str()), 1) << parser.getErrorText();
    struct Case {
        int codePage;
        const char *name;
        int markLines;
        const char *expected;
    } cases[] = {
        // 表 ─ ┌ x │: the two-byte characters become one byte each, the
        // character before them (trail byte 0x5C) untouched.
        {932, "box", 1, "\x95\x5C\x01\x01x\x02"},
        {932, "box", 0, "\x95\x5C\x84\x9F\x84\xA1x\x84\xA0"},
        {932, "vbar", 1, "\x02\x01"},
        {932, "plain", 1, "abc"},
        {932, "blank", 1, "  "},
        // In 1252 they convert to '?' first; the marks land on the same characters.
        {0, "box", 1, "?\x01\x01x\x02"},
        // U+1F600 is two characters in 1252 and 932 (a default character for
        // each half) and one in UTF-8: the marks stay on the line characters
        // and every other character is kept.
        {0, "astral", 1, "A??B\001C\002D"},
        {932, "astral", 1, "A??B\001C\002D"},
        {65001, "astral", 1, "A\360\237\230\200B\001C\002D"},
        {0, "astral2", 1, "??\002??\001"},
    };
    for (const Case &c : cases) {
        setXmlCodePage(c.codePage);
        CXmlNode root;
        ASSERT_EQ(parser.getRootElement(root), 1);
        CStrBuf out;
        ASSERT_EQ(root.getAttribute(c.name, out, c.markLines), 1);
        EXPECT_EQ(std::string(out.getText()), c.expected) << c.codePage << " " << c.name;
        if (c.markLines && std::strcmp(c.name, "blank") != 0) {
            EXPECT_EQ(out.codePage(), c.codePage);
        }
    }
}

TEST(WideToCodePage, ConvertsOrFails) {
    CStrBuf out("old");
    EXPECT_EQ(wideToCodePage(1252, nullptr, out), 1);
    EXPECT_STREQ(out.getText(), "");
    EXPECT_EQ(wideToCodePage(1252, u"caf\u00E9 \u4E2D", out), 1);
    EXPECT_STREQ(out.getText(), "caf\xE9 ?");
    EXPECT_EQ(wideToCodePage(932, u"\u8868", out), 1);
    EXPECT_STREQ(out.getText(), "\x95\x5C");
    EXPECT_EQ(wideToCodePage(65001, u"\u00E9", out), 1);
    EXPECT_STREQ(out.getText(), "\xC3\xA9");
    // An unknown code page, or a text a CStrBuf cannot hold: 0 and empty.
    out.assign("old");
    EXPECT_EQ(wideToCodePage(12345, u"x", out), 0);
    EXPECT_STREQ(out.getText(), "");
    std::u16string huge(40000, u'\u8868'); // 80000 bytes in 932
    out.assign("old");
    EXPECT_EQ(wideToCodePage(932, huge.c_str(), out), 0);
    EXPECT_STREQ(out.getText(), "");
    std::u16string large(30000, u'a');
    EXPECT_EQ(wideToCodePage(1252, large.c_str(), out), 1);
    EXPECT_EQ(std::strlen(out.getText()), 30000u);
}

// The start in a process of its own (a fresh re-run of this test alone): two
// threads start the parser library at once, both succeed, the parser works,
// and after the last use it stays terminated for this library.
class XmlStart : public qk::test::RootFixture {};

TEST_F(XmlStart, StartsOnceFromTwoThreadsAndStaysTerminated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string file = writeFile("a.xml", "<a b=\"c\"/>");
    auto run = [&file]() -> int {
        {
            CXmlParser early; // before any start: refused, not crashed
            if (early.parse(file.c_str()) != 0)
                return 6;
        }
        int results[2] = {-1, -1};
        std::thread one([&] { results[0] = xmlInitialize(); });
        std::thread two([&] { results[1] = xmlInitialize(); });
        one.join();
        two.join();
        if (results[0] != 1 || results[1] != 1)
            return 1;
        {
            CXmlParser parser;
            CXmlNode root;
            if (!parser.parse(file.c_str()) || !parser.getRootElement(root))
                return 2;
        }
        xmlTerminate();
        if (xmlInitialize() != 1) // still one use left: not terminated
            return 3;
        xmlTerminate();
        xmlTerminate(); // the last use
        xmlTerminate(); // extra: nothing
        if (xmlInitialize() != 0)
            return 4;
        CXmlParser parser;
        if (parser.parse(file.c_str()) != 0)
            return 5;
        return 0;
    };
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

} // namespace
