// The bridge's trace hook: diagnostic texts in printf form. It records
// nothing (the exported KBTest is the same empty hook).
#pragma once

void kbTrace(const char *format, ...);
