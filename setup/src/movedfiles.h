// The helpers behind the moved-file and copy actions.
#pragma once

#include "actiondatafile.h"

// The row callback that undoes one saved MoveFile row; the context points
// to the patch flag.
UINT UndoMoveFileRow(MSIHANDLE h, CActionDataRow &row, void *patch);
// Copies a folder tree over the target (one level created), never following
// links; 1 when the source was enumerated.
int CopyDirectory(MSIHANDLE h, const char *source, const char *target);
void CopyAnalysisFiles(MSIHANDLE h, const char *source, const char *target);
void SetVelmoSettingsValue(MSIHANDLE h, const char *name, const char *text);
void DeleteVelmoSettingsValue(MSIHANDLE h, const char *name);
