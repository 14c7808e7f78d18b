// The driver's debug trace: texts of conversions and generation steps that
// give up are formatted and handed to the exported empty hook TestFcn, so
// that a debugger can stop there.
#pragma once

void KPTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
