// Fixtures shared by the utility tests.
#pragma once

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include "qktest.h"
#include "qktestacp.h"
#include "qktestreg.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace utiltest {

// Whether the tests were built with debug information: stack dumps name
// source files and lines only then.
inline constexpr bool kDebugInfo = QK_DEBUG_INFO != 0;

// Two threads each raise a counter 100000 times, every step run as
// withLock(step): the count is 200000 only when the lock keeps the other
// thread out.
template <class WithLock> long raiseInTwoThreads(WithLock withLock) {
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i)
            withLock([&] {
                long v = counter;
                counter = v + 1;
            });
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    return counter;
}

// Whether anything (a link included) is at the path.
inline bool exists(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The permission bits of what the path names, 0 when nothing is there.
inline mode_t modeOf(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A fresh root whose registry configures the locale. The ANSI code page is
// read once per root, so a test sets it before any text operation.
class LocaleFixture : public qk::test::RootFixture {
  protected:
    static void setValue(HKEY root, const char *path, const char *name, const char *value) {
        qk::test::regSetString(root, path, name, value);
    }
    static void setAcp(const char *codePage) { qk::test::setAcp(codePage); }
    static void setUserLocale(const char *lcidHex) {
        setValue(HKEY_CURRENT_USER, "Control Panel\\International", "Locale", lcidHex);
    }
};

} // namespace utiltest
