// The records the bridge hands out: allocated here with malloc, freed only
// by these functions (through the KBFree entry points).
#pragma once

#include "kbapi.h"

#include <cstdint>

// A malloc copy of a text (null gives null); null when out of memory.
char *kbCopyText(const char *text);
// Frees a text and sets the pointer to null; a null pointer does nothing.
void kbFreeText(char **text);
// Frees the first count non-null entries of both arrays, then the arrays, and
// sets both pointers to null.
void kbFreeTableList(char ***names, char ***descriptions, uint32_t count);
// Frees every buffer, both arrays, and sets the pointers to null.
void kbFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes);
// Frees every name, label, constant text and array of the record and the
// record, and sets the pointer to null.
void freeTableInfo(KbTableInfo **info);
// Frees the links of the record and the record, and sets the pointer to null.
void freeLinkPathInfo(KbLinkPathInfo **info);
// Frees the two names and the field arrays of each of count links, then the array.
void freeLinks(KbLink *links, uint32_t count);
