/*
 * Tests a process launcher. commandLine builds the text for the new process from a program path
 * and a CParamLineArgs list, and start runs the program and fills a CPIProcess with its handle and
 * id. The test waits on the stored handle and reads its exit code through the Windows-style calls.
 * It then checks that close returns the id to 0xFFFFFFFF and the handle to INVALID_HANDLE_VALUE,
 * the same values a new object starts with.
 */
#include "cpiprocess.h"

#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <gtest/gtest.h>

namespace {

TEST(CPIProcess, CommandLineQuotesThePathUnlessItIsQuoted) {
    CParamLineArgs args;
    args.add("parentid", "4711");
    struct {
        const char *program;
        const char *line;
    } cases[] = {
        {"/opt/qk/bin/qkdirecthost", "\"/opt/qk/bin/qkdirecthost\" -parentid 4711 "},
        {"\"/opt/my qk/qkdirecthost\"", "\"/opt/my qk/qkdirecthost\" -parentid 4711 "},
        {"qkdirecthost", "\"qkdirecthost\" -parentid 4711 "},
    };
    // The path is put in quotes unless it already starts with a quote, and a bare name is quoted
    // too. The arguments follow in getCommandLine form, ending in a blank.
    for (const auto &c : cases)
        EXPECT_STREQ(CPIProcess::commandLine(c.program, args).c_str(), c.line) << c.program;
}

TEST(CPIProcess, StartsTheProgramAndKeepsItsHandleAndId) {
    CPIProcess process;
    EXPECT_EQ(process.getProcessId(), 0xFFFFFFFFu);
    EXPECT_EQ(process.getHandle(), INVALID_HANDLE_VALUE);
    CParamLineArgs args;
    ASSERT_TRUE(CPIProcess::start("/bin/true", args, process, false));
    EXPECT_NE(process.getProcessId(), 0xFFFFFFFFu);
    ASSERT_EQ(WaitForSingleObject(process.getHandle(), 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeProcess(process.getHandle(), &code));
    EXPECT_EQ(code, 0u);
    process.close();
    EXPECT_EQ(process.getProcessId(), 0xFFFFFFFFu);
    EXPECT_EQ(process.getHandle(), INVALID_HANDLE_VALUE);
}

TEST(CPIProcess, AMissingProgramIsAFailedStart) {
    CPIProcess process;
    CParamLineArgs args;
    args.add("parentid", "1");
    // A program that cannot be found makes start return false and leaves the id at its unset
    // value.
    EXPECT_FALSE(CPIProcess::start("/nonexistent/qkdirecthost", args, process, false));
    EXPECT_EQ(process.getProcessId(), 0xFFFFFFFFu);
}

} // namespace
