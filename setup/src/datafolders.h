// The moves behind the data-folder actions.
#pragma once

#include "actiondatafile.h"

void ActualMoving(CActionDataFile &file, MSIHANDLE h, const char *source, const char *target,
                  const char *key);
void MovingDirectories(CActionDataFile &file, MSIHANDLE h, const char *source, const char *target);
// Deletes a folder tree, never following links; logs what stays.
void DeleteAllFilesAndDirectories(MSIHANDLE h, const char *folder);
void DeleteDataFile(MSIHANDLE h, const char *action);
