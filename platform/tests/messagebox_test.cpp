/*
 * Checks that MessageBoxA prints the caption and text as one line on standard error and returns
 * the default button's answer without waiting for anyone. A call with null strings and type 0x0F
 * prints nothing, returns 0 and sets ERROR_INVALID_PARAMETER.
 */
#include "qkwin/error.h"
#include "qkwin/messagebox.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBox, WritesOneLineToStandardErrorAndAnswersTheDefaultButton) {
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONWARNING, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON3, IDYES}, // no third button: the first
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        int answer = MessageBoxA(nullptr, "Disk full", "Vuvo Kelm Server", c.type);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vuvo Kelm Server: Disk full\n");
        EXPECT_EQ(answer, c.answer) << c.type;
    }
    // Capture again so that the invalid call is shown to print nothing at all.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, 0x0F), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
