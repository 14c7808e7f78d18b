/*
 * Builds the engine's option-value records, rewrites a job's summary and reads the engine's error
 * text through a handle string. Each record starts zeroed with its size word from newRecord before
 * its type and value are set.
 */
#include "pxrecords.h"

#include "pebinding.h"

#include <vector>

namespace pe {

PXValueInfo longValue(int32_t v) {
    auto r = newRecord<PXValueInfo>();
    r.valueType = PX_VALUE_LONG;
    r.longValue = v;
    return r;
}

PXValueInfo shortValue(int16_t v) {
    auto r = newRecord<PXValueInfo>();
    r.valueType = PX_VALUE_SHORT;
    r.shortValue = v;
    return r;
}

PXValueInfo textValue(const char *text) {
    auto r = newRecord<PXValueInfo>();
    r.valueType = PX_VALUE_TEXT;
    // A null text counts as empty; a longer text is cut to fit the field.
    putTextCut(r.text, text != nullptr ? text : "");
    return r;
}

void writeSummary(int16_t job, const char *title, const char *comments, BOOL *got, BOOL *set) {
    auto info = newRecord<PXReportSummaryInfo>();
    *set = FALSE;
    *got = PXGetReportSummaryInfo(job, &info);
    // When the read fails, nothing is written and *set stays FALSE.
    if (!*got)
        return;
    if (title != nullptr && title[0] != '\0')
        putTextCut(info.title, title, 127);
    if (comments != nullptr && comments[0] != '\0')
        putTextCut(info.comments, comments, 511);
    *set = PXSetReportSummaryInfo(job, &info);
}

bool engineErrorText(int16_t job, std::string &text) {
    PXHANDLE handle = 0;
    int16_t length = 0;
    if (!PXGetErrorText(job, &handle, &length) || length < 0)
        return false;
    // length + 1 zeroed bytes, so the text stays terminated even when the engine fills all length
    // bytes.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (!PXGetHandleString(handle, buffer.data(), length))
        return false;
    text.assign(buffer.data());
    return true;
}

} // namespace pe
