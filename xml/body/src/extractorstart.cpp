/*
 * Starts an extractor by bringing up the XML library, selecting its language resources and opening
 * a log, then formats messages into that log.
 */
#include "extractorstart.h"

#include "resdll.h"
#include "xmldom.h"

bool startExtractor(ExtractorStart &state, HRESMODULE own, const char *resourceBaseName,
                    const char *moduleName) {
    if (!xmlInitialize())
        return false;
    setCurrentResModule(loadLanguageResDll(own, resourceBaseName, &state.languageHolder));
    state.log = new CErrorLog(moduleName);
    state.started = true;
    return true;
}

void extractorLog(const ExtractorStart &state, const char *fmt, va_list args) {
    // Nothing is formatted when no log exists or its level is zero.
    if (state.log == nullptr || state.log->level() == 0)
        return;
    CStrBuf text;
    if (text.vformat(fmt, args))
        state.log->print("%s", text.getText());
}
