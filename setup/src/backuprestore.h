// The copies behind the back-up and restore families.
#pragma once

#include "qkwin/msi.h"

#include <string>

// Mode 1 back-up, 2 restore; the result codes: 1 copied, 2 restored and the
// back-up copy deleted, 3 the live file was created later (nothing done),
// 0 nothing to do, -1 the copy failed, -2 no source, -4 the back-up copy
// could not be deleted.
int ActualCopyVeskFiles(MSIHANDLE h, const char *sourceFolder, const char *targetFolder, const char *name,
                        int mode, bool force);
int CopyForBackup(MSIHANDLE h, const char *source, const char *target, const char *name, bool force);
int CopyForRestore(MSIHANDLE h, const char *source, const char *target, const char *name, bool force);
// True when a's creation time is later than b's (a missing file counts as 0).
bool IsCreatedLater(const char *a, const char *b);
void UpdateRegistryDLLPath(MSIHANDLE h, const char *folder);
bool FindPartnerFile(const char *name, std::string &partner);
