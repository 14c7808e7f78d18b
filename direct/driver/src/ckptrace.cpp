#include "ckptrace.h"

#include <cstdarg>
#include <cstdio>

// The driver's exported debug hook (it does nothing).
extern "C" void TestFcn(void);

void KPTrace(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)text;
    TestFcn();
}
