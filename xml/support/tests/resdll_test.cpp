/*
 * Tests choosing a language resource file beside a module. The user's sLanguage code picks
 * "<base><code>.qkres" in the module's folder, trying the full code first and then its first two
 * letters. Only a file with the expected version is taken; otherwise the module's own table comes
 * back and the holder stays null. Loads are counted per holder, and freeLanguageResDll reports
 * true once the last use is released, clearing the holder. String loading from the current module
 * checks the size rules and the conversion to code page 1252.
 */
#include "resdll.h"

#include "testsupport.h"

#include "qkwin/resource.h"

#include "qktest.h"

#include <memory>
#include <string>

namespace {

const char *kIntl = "Control Panel\\International";

// Builds a table from resource source text; a parse error fails the test and yields null.
std::unique_ptr<qk::ResourceFile> table(const std::string &source) {
    std::string error;
    auto t = qk::ResourceFile::fromSource(source, &error);
    EXPECT_TRUE(t) << error;
    return t;
}

class ResDll : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // String 2 has ten characters, which the size checks rely on. The module file is empty;
        // the language files are looked up in its folder.
        own_ = table("version 0x08000000\n"
                     "string 1 \"own\"\n"
                     "string 2 \"0123456789\"\n"
                     "string 3 \"Gr\\u00fc\\u00dfe\"\n"
                     "string 4 \"\"\n");
        modulePath_ = writeFile("bin/qklayoutreader.so", "");
    }
    void TearDown() override {
        setCurrentResModule(nullptr);
        RootFixture::TearDown();
    }
    // A language file beside the module.
    void language(const std::string &suffix, const char *version, const char *text) {
        auto t = table(std::string("version ") + version + "\nlanguage " + suffix + "\nstring 1 \"" + text +
                       "\"\n");
        std::string error;
        ASSERT_TRUE(qk::writeResourceFile(*t, path("bin/qklayoutreader" + suffix + ".qkres"), &error))
            << error;
    }
    HRESMODULE load(HRESMODULE *holder) {
        return loadLanguageResDllFrom(modulePath_.c_str(), own_.get(), "qklayoutreader", holder);
    }
    std::string text(HRESMODULE module, unsigned id) {
        CStrBuf s;
        EXPECT_EQ(s.loadString(module, id), 1);
        return s.getText();
    }

    std::unique_ptr<qk::ResourceFile> own_;
    std::string modulePath_;
};

TEST_F(ResDll, FallsBackFromTheLanguageToItsTwoLetters) {
    xmltest::setString(HKEY_CURRENT_USER, kIntl, "sLanguage", "DEU");
    language("DE", "0x08000000", "deutsch");
    HRESMODULE holder = nullptr;
    HRESMODULE m = load(&holder);
    // No DEU file exists yet, so the DE file is reached by the two-letter fallback.
    ASSERT_NE(m, own_.get());
    EXPECT_EQ(m, holder);
    EXPECT_EQ(text(m, 1), "deutsch");
    EXPECT_EQ(languageResDllUses(), 1);
    EXPECT_TRUE(freeLanguageResDll(&holder));
    EXPECT_EQ(holder, nullptr);

    // The full code wins when both exist.
    language("DEU", "0x08000000", "DEU");
    m = load(&holder);
    EXPECT_EQ(text(m, 1), "DEU");
    EXPECT_TRUE(freeLanguageResDll(&holder));
}

TEST_F(ResDll, OnlyTheExpectedVersionIsAccepted) {
    xmltest::setString(HKEY_CURRENT_USER, kIntl, "sLanguage", "DEU");
    language("DEU", "0x08000001", "wrong");
    language("DE", "0x07000000", "wrong");
    HRESMODULE holder = nullptr;
    // Both files carry a version other than 0x08000000, so neither is taken and the fallback is
    // returned.
    EXPECT_EQ(load(&holder), own_.get());
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(loadResDll(path("bin/qklayoutreaderDEU.dll").c_str()), nullptr);
    EXPECT_EQ(loadResDll(path("bin/none.dll").c_str()), nullptr);

    language("DE", "0x08000000", "right");
    // loadResDll, given the .dll name, opens the .qkres file written beside it under the same
    // base.
    HRESMODULE ok = loadResDll(path("bin/qklayoutreaderDE.dll").c_str());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(text(ok, 1), "right");
    freeResDll(ok);
}

TEST_F(ResDll, UsesAreCountedPerHolder) {
    xmltest::setString(HKEY_CURRENT_USER, kIntl, "sLanguage", "FRA");
    language("FRA", "0x08000000", "fran\\u00e7ais");
    HRESMODULE holder = nullptr;
    HRESMODULE first = load(&holder);
    // A second load on the same holder returns the same module and raises the count; only the last
    // release returns true.
    HRESMODULE second = load(&holder);
    EXPECT_EQ(first, second);
    EXPECT_EQ(languageResDllUses(), 2);
    EXPECT_FALSE(freeLanguageResDll(&holder));
    EXPECT_EQ(holder, first);
    EXPECT_EQ(text(holder, 1), "fran\xE7"
                               "ais"); // converted to code page 1252
    EXPECT_TRUE(freeLanguageResDll(&holder));
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(freeLanguageResDll(&holder)); // an empty holder is empty
}

TEST_F(ResDll, WithoutAUsableLanguageTheModuleKeepsItsOwnTexts) {
    language("DEU", "0x08000000", "x");
    // An empty code, a path, a hyphen and a digit are each refused by getUserLanguage, which
    // leaves lang empty.
    for (const char *setting : {"", "../DEU", "DE-U", "D1"}) {
        xmltest::setString(HKEY_CURRENT_USER, kIntl, "sLanguage", setting);
        char lang[257];
        EXPECT_EQ(getUserLanguage(lang), 0) << setting;
        EXPECT_STREQ(lang, "");
        HRESMODULE holder = nullptr;
        EXPECT_EQ(load(&holder), own_.get()) << setting;
        EXPECT_EQ(holder, nullptr);
        EXPECT_TRUE(freeLanguageResDll(&holder));
    }
    xmltest::setString(HKEY_CURRENT_USER, kIntl, "sLanguage", "ENU");
    char lang[257];
    EXPECT_EQ(getUserLanguage(lang), 1);
    EXPECT_STREQ(lang, "ENU");
    // The deliverable's own folder (the test program's) has no ENU file.
    HRESMODULE holder = nullptr;
    // loadLanguageResDll looks in the deliverable's own folder, where no file has this base name.
    EXPECT_EQ(loadLanguageResDll(own_.get(), "qkxmlsupportnone", &holder), own_.get());
    EXPECT_EQ(holder, nullptr);
}

TEST_F(ResDll, LoadsStringsFromTheCurrentModule) {
    char buf[16] = "x";
    EXPECT_EQ(loadModuleString(1, buf, sizeof buf), 0); // no current module
    CStrBuf s("unchanged");
    EXPECT_EQ(loadModuleStringTo(1, s), 0);
    EXPECT_STREQ(s.getText(), "unchanged");

    setCurrentResModule(own_.get());
    EXPECT_EQ(loadModuleString(2, buf, 11), 0); // length + 1 is not below 11
    EXPECT_STREQ(buf, "0123456789");
    // Size 11 copied all ten digits yet gave 0; 12 is the smallest size where length + 1 is below
    // the size.
    EXPECT_EQ(loadModuleString(2, buf, 12), 1);
    EXPECT_EQ(loadModuleString(2, buf, 5), 0);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(loadModuleString(2, buf, 65536), 1); // counts as 65535, not 0
    EXPECT_EQ(loadModuleString(99, buf, 12), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(loadModuleString(3, buf, 12), 1);
    EXPECT_STREQ(buf, "Gr\xFC\xDF"
                      "e");
    EXPECT_EQ(loadModuleStringTo(1, s), 1);
    EXPECT_STREQ(s.getText(), "own");
    // CStrBuf::loadString treats an absent id as an empty text with 1, unlike loadModuleString,
    // but treats a null module as a failure.
    EXPECT_EQ(s.loadString(own_.get(), 99), 1); // absent: empty
    EXPECT_STREQ(s.getText(), "");
    EXPECT_EQ(s.loadString(nullptr, 1), 0);
}

// Capacities grow in steps of 256 while length + 1 is not below the capacity. 254 + 1 = 255 fits
// in 256, but 255 + 1 = 256 moves to 512, and 600 + 1 fits in 768. 65400 characters would need the
// step 65536, past the limit, so the old text is kept.
TEST_F(ResDll, LoadStringGrowsInSteps) {
    struct {
        size_t length;
        unsigned capacity;
    } cases[] = {{0, 256}, {254, 256}, {255, 512}, {600, 768}};
    for (const auto &c : cases) {
        auto t = table("version 0x08000000\nstring 7 \"" + std::string(c.length, 'x') + "\"\n");
        CStrBuf s;
        ASSERT_EQ(s.loadString(t.get(), 7), 1);
        EXPECT_EQ(s.length(), c.length);
        EXPECT_EQ(s.capacity(), c.capacity) << c.length;
    }
    auto huge = table("version 0x08000000\nstring 7 \"" + std::string(65400, 'x') + "\"\n");
    CStrBuf s("old");
    EXPECT_EQ(s.loadString(huge.get(), 7), 0); // beyond 65535 bytes: refused
    EXPECT_STREQ(s.getText(), "old");
}

} // namespace
