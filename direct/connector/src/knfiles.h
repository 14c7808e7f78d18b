// The connector's files, folders and environment variables of the private ERP
// environment.
#pragma once

#include "sstring.h"

class CDbProfileList;

// Writes lib/tabledef6.1: "*:" company ":" server ":N" CR LF for every
// company token of every entry. False when the file is not written completely.
bool WriteTableDefinitions(const CDbProfileList &servers, const char *path);

// Creates a new folder (0700) with a unique name beginning with the prefix
// ("erp" when null) in the base folder; out is its path without a trailing
// separator.
bool MakeUniqueDirectory(const SAnsiString &base, const char *prefix, SAnsiString &out);
bool MakeDirectory(const SAnsiString &path);
// "NAME=value" into the process environment.
bool SetEnvironmentVariable(const char *assignment);
