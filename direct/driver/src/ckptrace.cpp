#include "ckptrace.h"

#include "qkengine/sqldriver.h"

#include <cstdarg>
#include <cstdio>

// The exported hook itself does nothing.
SQLDRIVER_API void TestFcn(void) {}

void KPTrace(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)text;
    TestFcn();
}
