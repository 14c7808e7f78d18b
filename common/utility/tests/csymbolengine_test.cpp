/*
 * Tests a per-thread symbol engine that turns code addresses into text and collects the current
 * call stack. getThreadEngine hands out one reference-counted engine per thread, and each call
 * must be matched by releaseThreadEngine. hasThreadEngine reports whether the calling thread still
 * has an engine. appendFrameLine writes the address, module and symbol with a byte offset, adding
 * the source line when debug information exists. collectStack can leave out a given number of
 * frames at the top.
 */
#include "csymbolengine.h"

#include "testsupport.h"

#include "qkwin/library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace utiltest {

// A function of this binary whose address the frame-line test looks up.
__attribute__((noinline)) int symbolProbe(int value) { return value * 3 + 1; }

} // namespace utiltest

namespace {

TEST(SymbolEngine, NestedUsersOnOneThreadShareTheEngine) {
    CSymbolEngine *outer = CSymbolEngine::getThreadEngine();
    ASSERT_NE(outer, nullptr);
    CSymbolEngine *inner = CSymbolEngine::getThreadEngine();
    EXPECT_EQ(inner, outer);
    // AddRef returns the new count, and the Release right after it undoes this extra reference so
    // the counts below still match the two users.
    EXPECT_EQ(outer->AddRef(), 3); // the two users and this probe
    outer->Release();

    CSymbolEngine *other = nullptr;
    // A second thread gets an engine of its own and releases it on that thread before join.
    std::thread([&] {
        other = CSymbolEngine::getThreadEngine();
        CSymbolEngine::releaseThreadEngine(other);
    }).join();
    EXPECT_NE(other, outer);

    CSymbolEngine::releaseThreadEngine(inner);
    // The engine stays until the last of the thread's references is released.
    EXPECT_TRUE(CSymbolEngine::hasThreadEngine());
    CSymbolEngine::releaseThreadEngine(outer);
    EXPECT_FALSE(CSymbolEngine::hasThreadEngine());
}

TEST(SymbolEngine, FrameLines) {
    CSymbolEngine *engine = CSymbolEngine::getThreadEngine();
    ASSERT_NE(engine, nullptr);
    auto probe = reinterpret_cast<uintptr_t>(&utiltest::symbolProbe);
    char address[32];
    // The address is formatted as 0x and sixteen upper-case hex digits to match the start of the
    // frame line. An offset of 4 keeps it inside symbolProbe.
    std::snprintf(address, sizeof address, "0x%016llX", static_cast<unsigned long long>(probe + 4));

    SAnsiString line;
    engine->appendFrameLine(line, probe + 4);
    std::string text = line.c_str();
    const std::string symbol = std::string(address) + " test_utility: utiltest::symbolProbe(int) + 4 bytes\n";
    // rfind with position 0 checks that the text starts with the symbol line.
    EXPECT_EQ(text.rfind(symbol, 0), 0u) << text;
    // The source line follows only from debug information.
    if (utiltest::kDebugInfo)
        EXPECT_TRUE(std::regex_search(
            text, std::regex("\n\t\t[^\n]*csymbolengine_test\\.cpp, Line [0-9]+( \\+ [0-9]+ bytes)?\n$")))
            << text;
    else
        EXPECT_EQ(text, symbol);

    // A library loaded by name, possibly after the symbol handler started.
    HMODULE library = LoadLibraryA("qkutiltestlib");
    ASSERT_NE(library, nullptr);
    auto value = reinterpret_cast<uintptr_t>(GetProcAddress(library, "qkUtilTestValue"));
    SAnsiString inLibrary;
    // An offset of 1 keeps the address inside qkUtilTestValue, so the line names the library and
    // the symbol with "+ 1 bytes".
    engine->appendFrameLine(inLibrary, value + 1);
    EXPECT_NE(std::string(inLibrary.c_str()).find(" qkutiltestlib: qkUtilTestValue + 1 bytes"),
              std::string::npos)
        << inLibrary.c_str();
    FreeLibrary(library);

    SAnsiString unknown;
    engine->appendFrameLine(unknown, 0x10);
    // An address that belongs to no module gets placeholders for both the module and the symbol.
    EXPECT_STREQ(unknown.c_str(), "0x0000000000000010 <unknown module>: <unknown symbol>\n");
    CSymbolEngine::releaseThreadEngine(engine);
}

TEST(SymbolEngine, SkipCountLeavesOutTheFirstFrames) {
    CSymbolEngine *engine = CSymbolEngine::getThreadEngine();
    ASSERT_NE(engine, nullptr);
    SAnsiString all, skipped;
    ASSERT_TRUE(CSymbolEngine::collectStack(engine, all, 0));
    ASSERT_TRUE(CSymbolEngine::collectStack(engine, skipped, 1));
    CSymbolEngine::releaseThreadEngine(engine);

    std::string first = all.c_str();
    first = first.substr(0, first.find('\n'));
    // With no frames skipped, the top frame is collectStack itself. Skipping one frame makes the
    // test body the top frame.
    EXPECT_NE(first.find("CSymbolEngine::collectStack"), std::string::npos) << all.c_str();
    std::string caller = skipped.c_str();
    caller = caller.substr(0, caller.find('\n'));
    EXPECT_NE(caller.find("SymbolEngine_SkipCountLeavesOutTheFirstFrames_Test::TestBody()"),
              std::string::npos)
        << skipped.c_str();
    // A null engine makes collectStack return false.
    EXPECT_FALSE(CSymbolEngine::collectStack(nullptr, skipped, 0));
}

} // namespace
