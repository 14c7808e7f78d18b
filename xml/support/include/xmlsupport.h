// The XML-line support library: every header at once.
#pragma once

#include "cchunklist.h"
#include "clistitem.h"
#include "clogfile.h"
#include "cregistrykey.h"
#include "cstrbuf.h"
#include "fileutil.h"
#include "resdll.h"
#include "textutil.h"
