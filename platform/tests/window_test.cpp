/*
 * Tests of the window emulation: windows are made from qk::WindowRecord values through
 * qk::createWindow and then read back through Win32-style calls (enumeration, process id,
 * visibility, class name, focus, rich-edit streaming). The Windows fixture derives from
 * RootFixture, so each test runs with its own temporary root, and make gives every window this
 * test process's id unless another is asked for.
 */
#include "qkwin/window.h"

#include "qktest.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

class Windows : public qk::test::RootFixture {
  protected:
    // A process of 0 means this test process, so qk::destroyWindows(getpid()) later removes the
    // window. A failed create is recorded as a test failure, but the null handle is still
    // returned.
    HWND make(const char *cls, HWND parent = nullptr, bool visible = true, DWORD process = 0,
              bool focus = false) {
        qk::WindowRecord w;
        w.process = process ? process : static_cast<DWORD>(::getpid());
        w.className = cls;
        w.visible = visible;
        w.parent = parent;
        w.focus = focus;
        HWND h = qk::createWindow(w);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // An enumeration callback that appends each handle to the vector passed as the LPARAM.
    // Returning TRUE lets the enumeration go on.
    static BOOL collect(HWND h, LPARAM list) {
        reinterpret_cast<std::vector<HWND> *>(list)->push_back(h);
        return TRUE;
    }
};

TEST_F(Windows, EnumeratesTopLevelWindowsAndChildrenDepthFirst) {
    // This window belongs to process 1, so it survives the destroyWindows call for this process
    // below.
    HWND other = make("Other", nullptr, true, 1);
    HWND top = make("MsiDialogCloseClass");
    HWND child = make("Static", top);
    HWND grandchild = make("RichEdit20W", child);
    HWND second = make("RichEdit20A", top, false);
    std::vector<HWND> tops, kids;
    EXPECT_TRUE(EnumWindows(collect, reinterpret_cast<LPARAM>(&tops)));
    // Only parentless windows are listed, in creation order.
    EXPECT_EQ(tops, (std::vector<HWND>{other, top}));
    EXPECT_TRUE(EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&kids)));
    // The order is depth-first: child, then its own child, then top's second child. The hidden
    // window is listed as well.
    EXPECT_EQ(kids, (std::vector<HWND>{child, grandchild, second}));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(other, &pid), 1u);
    EXPECT_EQ(pid, 1u);
    EXPECT_FALSE(IsWindowVisible(second));
    char cls[8];
    // A buffer of 8 takes 7 characters plus the terminator, so "RichEdit20W" is cut to "RichEdi",
    // and 7 is returned.
    EXPECT_EQ(GetClassNameA(grandchild, cls, sizeof cls), 7);
    EXPECT_STREQ(cls, "RichEdi");
    // No window has been made with focus yet.
    EXPECT_EQ(GetFocus(), nullptr);
    HWND focused = make("Edit", top, true, 0, true);
    EXPECT_EQ(GetFocus(), focused);
    // All windows of this process go, children included; only the one of process 1 stays.
    qk::destroyWindows(static_cast<DWORD>(::getpid()));
    tops.clear();
    EnumWindows(collect, reinterpret_cast<LPARAM>(&tops));
    EXPECT_EQ(tops, std::vector<HWND>{other});
}

// The text fed to EM_STREAMIN in chunks; at is the offset of the next unread byte.
struct Source {
    std::string text;
    size_t at = 0;
};

// EDITSTREAM callback: copies up to size bytes from at, advances at and reports the count in got.
// At the end of the text it reports 0 bytes, and returning 0 means no error.
DWORD readSource(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG *got) {
    auto *s = reinterpret_cast<Source *>(cookie);
    size_t n = std::min(static_cast<size_t>(size), s->text.size() - s->at);
    std::memcpy(buffer, s->text.data() + s->at, n);
    s->at += n;
    *got = static_cast<LONG>(n);
    return 0;
}

TEST_F(Windows, RichEditTextIsCutToItsLimitUnlessRaised) {
    HWND edit = make("RichEdit20W");
    // The text is 7 + 40000 + 1 = 40008 characters, more than the 32767 that a first stream-in
    // without a raised limit takes.
    Source source{"{\\rtf1 " + std::string(40000, 'x') + "}"};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, readSource};
    EXPECT_EQ(SendMessageA(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream)), 32767);
    qk::WindowRecord w;
    ASSERT_TRUE(qk::windowRecord(edit, w));
    EXPECT_EQ(w.text.size(), 32767u);
    // The limit is raised to 40009, one more than the whole text.
    SendMessageA(edit, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(source.text.size() + 1));
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(source.text.size() + 1));
    // The first stream-in moved at along the text, so it is rewound before reading again.
    source.at = 0;
    EXPECT_EQ(SendMessageA(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream)),
              static_cast<LRESULT>(source.text.size()));
    ASSERT_TRUE(qk::windowRecord(edit, w));
    // The stored text is the streamed RTF exactly as given, markup included.
    EXPECT_EQ(w.text, source.text);
    EXPECT_EQ(stream.dwError, 0u);
}

} // namespace
