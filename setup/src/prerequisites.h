// Prerequisite checks, the redistributable programs they schedule, and the
// progress bar moved by time.
#pragma once

#include "msihelpers.h"

#include <string>
#include <vector>

// Ticks of the progress bar per second of expected work.
#define QK_TICKS_PER_SECOND 20000

UINT AddTimeToProgressBar(MSIHANDLE h, int seconds);
UINT UseProgressTime(MSIHANDLE h, int seconds);
bool IsPropertySet(MSIHANDLE h, const char *property);
UINT RunRedistProgram(MSIHANDLE h, const char *command, int seconds);
UINT ScheduleRedist(MSIHANDLE h, const char *property, const char *file, const char *arguments, int errorId,
                    bool reboot);
// SourceDir, resolved by the installer when it is empty; false (logged) when
// it stays empty. prefix goes before the line that asks to resolve it.
bool ResolveSourceDir(MSIHANDLE h, const char *prefix, std::string &source);
bool FindRedistFile(MSIHANDLE h, const char *folder, const char *file, CHeapString &out);
bool FileExistsFormatted(MSIHANDLE h, const char *pathTemplate, CHeapString &out);
bool CheckFileVersion(MSIHANDLE h, const char *path, const char *needed);
int CompareVersions(const char *a, const char *b, int parts);

namespace setup {

// Up to four numbers of a version text, split at any of the separators;
// missing parts are 0.
void ParseVersion(const char *text, long parts[4], const char *separators = ".");
// How long a started program is waited for at most, in seconds: the DWORD
// "Program Wait Seconds" of HKLM\SOFTWARE\QK\Setup Actions, default one hour.
DWORD programWaitSeconds();
// A command line that runs these arguments as they are (qk::splitCommandLine):
// the program in double quotes, the arguments quoted where they need it.
std::string commandLine(const std::vector<std::string> &args);

} // namespace setup
