// Small utilities of the request service.
#pragma once

#include "qkwin/resource.h"

// '/' to '\' and back, in place; return path.
char *win32name(char *path);
char *unixname(char *path);

// Loads string resource id of a module's table (up to 256 characters) and
// formats it as a message text, %1, %2, ... taking the texts that follow size
// in order ("%%" is one '%'). Returns the length; a missing resource writes
// "RC string id <id> not found" and returns 0.
int LoadStringFormat(const qk::ResourceTable &module, unsigned id, char *buffer, int size, ...);

// The first '/' or '\' of text, or NULL.
const char *FindFirstSlash(const char *text);

// The system's message text of an error number without its line end ("error
// <n>" for a number without one). No buffer: a process-wide 1024-byte buffer,
// for the command-line functions alone.
const char *GetErrorText(int error, char *buffer, int size);
