// Feature states chosen from properties and the package's Condition table.
#pragma once

#include "qkwin/msi.h"

UINT SetFeatureStateByCondition(MSIHANDLE h, const char *feature, INSTALLSTATE state);
void BrannochSetFeatureStateByProperty(MSIHANDLE h, const char *feature, bool flag);
void QuillmarSetFeatureStateByProperty(MSIHANDLE h, const char *feature, bool flag);
