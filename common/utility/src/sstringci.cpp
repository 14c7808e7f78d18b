/*
 * Compares SAnsiStringCI texts without regard to case. Every operator goes through compareNoCase,
 * which hands both texts to lstrcmpiA and reads a null text as empty.
 */
#include "sstringci.h"

#include "qkwin/strcompare.h"

int SAnsiStringCI::compareNoCase(const char *other) const { return lstrcmpiA(c_str(), other ? other : ""); }

bool operator==(const SAnsiStringCI &a, const SAnsiStringCI &b) { return a.compareNoCase(b.c_str()) == 0; }
bool operator==(const SAnsiStringCI &a, const char *b) { return a.compareNoCase(b) == 0; }
bool operator!=(const SAnsiStringCI &a, const SAnsiStringCI &b) { return !(a == b); }
bool operator<(const SAnsiStringCI &a, const SAnsiStringCI &b) { return a.compareNoCase(b.c_str()) < 0; }
