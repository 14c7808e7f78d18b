// Messages with time-outs, closing, the foreground window and broadcasts.
#include "qkwin/window.h"

#include "qktest.h"

#include <unistd.h>

namespace {

// Gives each test its own temporary root.
class WindowMessages : public qk::test::RootFixture {};

TEST_F(WindowMessages, SlowWindowsTimeOutAndClosedOnesLeaveTheEnumeration) {
    qk::WindowRecord dialog;
    dialog.process = static_cast<DWORD>(::getpid());
    dialog.title = "Quorvel Setup";
    dialog.focus = true;
    HWND own = qk::createWindow(dialog);
    qk::WindowRecord slow;
    slow.process = 1;
    slow.title = "Vuvo Designer";
    // The window answers only after a delay of 150, so a time-out of 100 fails with ERROR_TIMEOUT,
    // while one of 10000 waits long enough.
    slow.delay = 150;
    HWND hung = qk::createWindow(slow);
    // The window made with focus is the foreground one.
    EXPECT_EQ(GetForegroundWindow(), own);

    DWORD_PTR answer = 0;
    EXPECT_EQ(SendMessageTimeoutA(hung, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 100, &answer), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    ASSERT_NE(SendMessageTimeoutA(hung, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &answer), 0);
    // "Vuvo Designer" has 13 characters.
    EXPECT_EQ(answer, 13u);
    char title[6];
    ASSERT_NE(SendMessageTimeoutA(hung, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title),
                                  SMTO_NORMAL, 10000, &answer),
              0);
    // A buffer of 6 holds 5 characters plus the terminator.
    EXPECT_STREQ(title, "Vuvo ");
    EXPECT_TRUE(BringWindowToTop(hung));
    ASSERT_NE(SendMessageTimeoutA(hung, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, &answer), 0);
    qk::WindowRecord after;
    ASSERT_TRUE(qk::windowRecord(hung, after));
    EXPECT_TRUE(after.closed);
    // raised counts the BringWindowToTop calls made on the window: one here.
    EXPECT_EQ(after.raised, 1);
    std::vector<HWND> tops;
    EnumWindows(
        [](HWND h, LPARAM list) {
            reinterpret_cast<std::vector<HWND> *>(list)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    // The window closed by WM_CLOSE is no longer enumerated; only this process's window remains.
    EXPECT_EQ(tops, std::vector<HWND>{own});

    ASSERT_NE(SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                                  reinterpret_cast<LPARAM>("Environment"), SMTO_ABORTIFHUNG, 5000, &answer),
              0);
    // A broadcast goes to no window; it is recorded with its message, the text in lParam and the
    // flags, in that order.
    auto sent = qk::broadcasts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, UINT(WM_SETTINGCHANGE));
    EXPECT_EQ(sent[0].text, "Environment");
    EXPECT_EQ(sent[0].flags, UINT(SMTO_ABORTIFHUNG));
}

} // namespace
