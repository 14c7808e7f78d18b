// The start of an extractor library (layout or body), run once on first use
// instead of at process attach: the XML parser's counted start, the language
// resources that become the current resource module, and the error log.
#pragma once

#include "clogfile.h"
#include "cstrbuf.h"

#include <cstdarg>

struct ExtractorStart {
    bool started = false;
    HRESMODULE languageHolder = nullptr;
    CErrorLog *log = nullptr;
};

// Fills state; false (state.started stays false) when the parser cannot start.
bool startExtractor(ExtractorStart &state, HRESMODULE own, const char *resourceBaseName,
                    const char *moduleName);

// Writes a message to the extractor's error log at level 1; nothing before the
// start or while no logging level is set.
void extractorLog(const ExtractorStart &state, const char *fmt, va_list args)
    __attribute__((format(printf, 2, 0)));
