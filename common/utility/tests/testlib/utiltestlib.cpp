// A small library for the loader tests, built twice with a different
// QK_UTILTESTLIB_VALUE.
#ifndef QK_UTILTESTLIB_VALUE
#define QK_UTILTESTLIB_VALUE 0
#endif

// Which build of the library this is.
extern "C" __attribute__((visibility("default"))) int qkUtilTestValue() { return QK_UTILTESTLIB_VALUE; }
