/*
 * Checks SSystem's helpers: Unicode character classes, system error texts, the processor count,
 * wide-to-multibyte conversion, language codes from locale identifiers, and environment variables.
 * It also checks SSpinLock across two threads. The locale and environment tests run on
 * LocaleFixture, and the environment test unsets its variables at the end.
 */
#include "ssystem.h"

#include "testsupport.h"

#include "qkwin/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(SSystem, CharacterClasses) {
    // Per the table, isSpace accepts separators such as U+00A0, U+1680, U+200B and U+3000 but not
    // U+200C. isDigit accepts decimal digits of other scripts, such as U+0663, U+0BE7, U+1371 and
    // full-width U+FF15, but not U+0BE6 or U+1372.
    struct Case {
        char16_t c;
        bool space, digit;
    } cases[] = {
        {u' ', true, false},       {u'\t', true, false},      {u'\r', true, false},
        {u'x', false, false},      {u'0', false, true},       {u'9', false, true},
        {u'\u00A0', true, false},  {u'\u00A9', false, false}, {u'\u1680', true, false},
        {u'\u200B', true, false},  {u'\u200C', false, false}, {u'\u202F', true, false},
        {u'\u3000', true, false},  {u'\u0663', false, true},  {u'\u066A', false, false},
        {u'\u0BE6', false, false}, {u'\u0BE7', false, true},  {u'\u1371', false, true},
        {u'\u1372', false, false}, {u'\uFF15', false, true},  {u'\uFF1A', false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SSystem::isSpace(c.c), c.space) << std::hex << int(c.c);
        EXPECT_EQ(SSystem::isDigit(c.c), c.digit) << std::hex << int(c.c);
    }
}

TEST(SSystem, ErrorTexts) {
    // The texts end in "\r\n". With no argument, errorText uses the code set by SetLastError, and
    // an unknown code gives an empty text.
    EXPECT_STREQ(SSystem::errorText(2).c_str(), "The system cannot find the file specified.\r\n");
    SetLastError(5);
    EXPECT_STREQ(SSystem::errorText().c_str(), "Access is denied.\r\n");
    EXPECT_TRUE(SSystem::errorText(0x7FFF1234).isEmpty());
}

TEST(SSystem, ProcessorCount) {
    EXPECT_EQ(SSystem::processorCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(SSystem, WideToMultiByte) {
    char buf[8];
    // The return is the byte count without the zero: "caf" plus 0xE9 is 4.
    EXPECT_EQ(SSystem::toMultiByte(buf, u"caf\u00E9", sizeof buf), 4u);
    EXPECT_STREQ(buf, "caf\xE9");
    EXPECT_EQ(SSystem::toMultiByte(nullptr, u"\u4E2D", 0), static_cast<size_t>(-1));
}

using SSystemLocale = utiltest::LocaleFixture;

TEST_F(SSystemLocale, LanguageCodes) {
    // An identifier missing from the table takes the first two letters of the user's abbreviation,
    // in capitals. 0x400 maps to the user's own language.
    setUserLocale("00000807"); // German (Switzerland): abbreviation "DES"
    struct Case {
        LCID id;
        const char *code;
    } cases[] = {
        {0x409, "en"}, {0x809, "en"}, {0x807, "de"}, {0x40C, "fr"},
        {0x411, "ja"}, {0x416, "pt"}, {0x400, "de"}, // the user's default
        {0x413, "DE"},                               // not in the table: the user's abbreviation
    };
    for (const Case &c : cases)
        EXPECT_STREQ(SSystem::languageCode(c.id).c_str(), c.code) << std::hex << c.id;
    EXPECT_STREQ(SSystem::userLanguage().c_str(), "DE");
}

TEST_F(SSystemLocale, UserLanguageDefaultsToEnglish) {
    // With no user locale set, both fall back to "EN".
    EXPECT_STREQ(SSystem::userLanguage().c_str(), "EN");
    EXPECT_STREQ(SSystem::languageCode(0x413).c_str(), "EN");
}

TEST_F(SSystemLocale, EnvironmentVariables) {
    EXPECT_TRUE(SSystem::getEnv("QK_U1_UNSET").isEmpty());
    // setEnv takes "NAME=value" and splits at the first '=' only, so the value can hold '='. An
    // empty text succeeds, while a missing name fails.
    EXPECT_TRUE(SSystem::setEnv("QK_U1_VAR=one"));
    EXPECT_STREQ(SSystem::getEnv("QK_U1_VAR").c_str(), "one");
    EXPECT_TRUE(SSystem::setEnv("QK_U1_VAR=a=b"));
    EXPECT_STREQ(SSystem::getEnv("QK_U1_VAR").c_str(), "a=b");
    EXPECT_TRUE(SSystem::setEnv(""));
    EXPECT_FALSE(SSystem::setEnv("=value")); // no name

    // Setting the value a variable already has leaves its entry alone: the
    // entry stays our own block instead of a copy made by the setter.
    static char entry[] = "QK_U1_SAME=same";
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_TRUE(SSystem::setEnv("QK_U1_SAME=same"));
    EXPECT_EQ(std::getenv("QK_U1_SAME"), entry + 11);
    EXPECT_TRUE(SSystem::setEnv("QK_U1_SAME=other"));
    EXPECT_STREQ(SSystem::getEnv("QK_U1_SAME").c_str(), "other");
    EXPECT_STREQ(entry, "QK_U1_SAME=same");

    // An unset variable counts as empty.
    EXPECT_TRUE(SSystem::setEnv("QK_U1_EMPTY"));
    EXPECT_EQ(std::getenv("QK_U1_EMPTY"), nullptr);

    unsetenv("QK_U1_VAR");
    unsetenv("QK_U1_SAME");
}

TEST(SSpinLock, ExcludesTwoThreads) {
    static SSpinLock lock; // constant-initialised
    // The guard holds the lock around each step, and the expected total of 200000 shows that no
    // step of either thread was lost.
    EXPECT_EQ(utiltest::raiseInTwoThreads([&](auto step) {
                  SSpinLockGuard guard(lock);
                  step();
              }),
              200000);
}

} // namespace
