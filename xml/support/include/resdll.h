// Language resource libraries and string loading.
//
// A module's own texts are its compiled-in qk::ResourceTable; a language
// resource library is a data file NAME<LANG>.qkres beside the module, loaded
// with qk::ResourceFile::load and accepted only when its version (the answer
// of a library's GetResDllVersion) is 0x08000000. A module handle (HRESMODULE)
// points at either. Each deliverable links its own copy of this library, so
// the use count and the current resource module below are per deliverable. They are changed only while a
// deliverable starts or releases its resources; no lock is taken.
#pragma once

#include "cstrbuf.h"

inline constexpr unsigned int kResDllVersion = 0x08000000;

// The handle to load strings from: the language library (kept in *holder,
// one more use) or module itself when none is accepted or no language is set.
HRESMODULE loadLanguageResDll(HRESMODULE module, const char *baseName, HRESMODULE *holder);
// The same with the calling module's path given (the library's folder is
// taken from it); loadLanguageResDll passes the path of its own deliverable.
HRESMODULE loadLanguageResDllFrom(const char *modulePath, HRESMODULE module, const char *baseName,
                                  HRESMODULE *holder);
// "sLanguage" of section "intl"; 1 when set and made of letters only, else 0
// (buffer ""). The buffer holds at least 257 bytes.
int getUserLanguage(char *buffer);
// The library at a ".dll" path (read from its ".qkres" data file) when its
// version is 0x08000000; NULL otherwise. Free it with freeResDll.
HRESMODULE loadResDll(const char *path);
void freeResDll(HRESMODULE library);
// True when the holder is empty afterwards.
bool freeLanguageResDll(HRESMODULE *holder);
// Use count of the holders of this deliverable (for tests and diagnostics).
unsigned short languageResDllUses();

// The current resource module of this deliverable (NULL until set).
void setCurrentResModule(HRESMODULE module);
HRESMODULE currentResModule();

// Once per deliverable, on first use: the current resource module becomes
// the language resource library baseName when one is accepted, else own.
// The library is kept to the end of the process.
void startModuleTexts(HRESMODULE own, const char *baseName);

// The string into buffer; 1 when its length plus 1 is below size, 0 when it
// was cut, is absent or there is no current module. The size is 16-bit: a
// larger one counts as 65535.
int loadModuleString(unsigned int id, char *buffer, size_t size);
// The whole string into target when a current module exists (else unchanged).
int loadModuleStringTo(unsigned int id, CStrBuf &target);
