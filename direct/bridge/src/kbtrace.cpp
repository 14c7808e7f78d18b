/*
 * Gives the trace hook a body that ignores its format and its arguments.
 */
#include "kbtrace.h"

void kbTrace(const char *, ...) {}
