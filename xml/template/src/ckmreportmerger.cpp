/*
 * Merges a template report into a generated one: both are opened as print jobs, the template's
 * text, field and picture objects from its report and page headers and footers are copied into the
 * generated job, and the result is saved under the output path. merge checks the files, engine and
 * logon, runs mergeJobs and always closes both jobs afterwards. For each area, copyArea first
 * fills heights and heightSum from the template's sections; prepareSections, moveTargetObjects and
 * placeObject then read them, so they only make sense after that step. The placement mode chooses
 * between enlarging the target's first section, shifting objects down, and adding the template's
 * sections as separate sections.
 */
#include "ckmreportmerger.h"

#include "kmruntime.h"
#include "pebinding.h"
#include "pxrecords.h"

#include "qkwin/filesys.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// The areas copied, in this order: report header and footer, page header
// and footer.
constexpr int kAreas[] = {1, 8, 2, 7};
// Object and embedded-field format options are copied by number, from 1 up to this count.
constexpr int kFormatOptions = 56;
// Embedded-field format formulas are copied by number, from 1 up to this count.
constexpr int kEmbeddedFormulas = 75;

// Template sections go before the generated ones in headers and after them in footers, and shift
// mode moves different objects in each case.
bool isHeader(int area) { return area == 1 || area == 2; }

// Equals sectionCode(area, 0), so it names both the area and its first section: area 7 gives 7000,
// and so does (7 * 40 + 0) * 25.
int16_t areaCode(int area) { return static_cast<int16_t>(area * 1000); }

// A negative count from the engine is treated as zero, so the loops over it do not run.
int16_t count(int16_t n) { return n < 1 ? 0 : n; }

// A text the engine hands out, by its handle and length; false when it
// cannot be had.
bool takeText(BOOL got, PXHANDLE handle, int16_t length, std::string &text) {
    if (!got || length < 0)
        return false;
    // One extra zero byte keeps the buffer terminated even when the engine fills all length
    // characters; assign then stops at the first zero.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (!pe::PXGetHandleString(handle, buffer.data(), length))
        return false;
    text.assign(buffer.data());
    return true;
}

} // namespace

// Only the library is started here; merge refuses to run until openEngine has succeeded.
CKmReportMerger::CKmReportMerger() { km::startLibrary(); }

int16_t CKmReportMerger::sectionCode(int area, int index) {
    // An index outside the area's range gives -1, which every caller turns into KM_ENGINE_ERROR.
    if (index < 0 || index >= PX_MAX_SECTIONS_PER_AREA)
        return -1;
    // For example, area 2 and index 3 give (80 + 3) * 25 = 2075.
    return static_cast<int16_t>((area * 40 + index) * 25);
}

bool CKmReportMerger::openEngine() {
    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 1};
    engineOpen = pe::PXOpenEngineEx(&options) ? 1 : 0;
    return engineOpen != 0;
}

void CKmReportMerger::closeEngine() {
    if (engineOpen)
        pe::PXCloseEngine();
    engineOpen = 0;
}

bool CKmReportMerger::fail(int32_t code) {
    errorCode = code;
    CStrBuf text;
    // Codes -1 to -4 pick texts 701 to 704 (for example, -2 gives 702); any other code gets the
    // internal-error text.
    km::loadText(code >= -4 && code <= -1 ? 700u - static_cast<unsigned>(code) : km::kTextInternal, text);
    pe::putTextCut(errorText, text.getText());
    return false;
}

bool CKmReportMerger::failFrom(int16_t job) {
    // When the engine gives no text, the previous errorText stays in place while errorCode
    // changes.
    errorCode = pe::PXGetErrorCode(job);
    std::string text;
    if (pe::engineErrorText(job, text))
        pe::putTextCut(errorText, text.c_str());
    return false;
}

int32_t CKmReportMerger::merge(const char *templateFile, const char *generatedFile, const char *outputFile,
                               const char *title, const char *comments, int32_t placement,
                               const ZPS_INFO *logon) {
    // A null path becomes an empty string. Only the template and generated files must exist; the
    // output path is not checked.
    templatePath = templateFile != nullptr ? templateFile : "";
    generatedPath = generatedFile != nullptr ? generatedFile : "";
    outputPath = outputFile != nullptr ? outputFile : "";
    mode = placement;
    if (_access(templatePath.c_str(), 0) != 0 || _access(generatedPath.c_str(), 0) != 0)
        return fail(KM_FILE_NOT_FOUND);
    if (!engineOpen)
        return fail(KM_ENGINE_ERROR);
    // Logon info must be present and accepted before either job is opened.
    if (logon == nullptr || !pe::PXSetZPSInfo(logon))
        return fail(KM_INTERNAL_ERROR);
    bool merged = false;
    // Allocation failures from the vectors and strings used while copying are reported as out of
    // memory.
    try {
        merged = mergeJobs(title, comments);
    } catch (const std::bad_alloc &) {
        merged = fail(KM_OUT_OF_MEMORY);
    }
    // Whatever happened, no job stays open; the first failure's text stays.
    for (int16_t *job : {&templateJob, &targetJob}) {
        // Each job is zeroed once it has been closed, so the next merge on this object starts with
        // none open.
        if (*job != 0 && !pe::PXClosePrintJob(*job) && merged)
            merged = fail(KM_ENGINE_ERROR);
        *job = 0;
    }
    return merged ? 1 : 0;
}

bool CKmReportMerger::mergeJobs(const char *title, const char *comments) {
    templateJob = pe::PXOpenPrintJob(templatePath.c_str());
    // A failed open is zeroed so that merge does not try to close it.
    if (!pe::validJob(templateJob)) {
        templateJob = 0;
        return fail(KM_ENGINE_ERROR);
    }
    targetJob = pe::PXOpenPrintJob(generatedPath.c_str());
    if (!pe::validJob(targetJob)) {
        targetJob = 0;
        return fail(KM_ENGINE_ERROR);
    }
    for (int area : kAreas)
        if (!copyArea(area))
            return fail(KM_ENGINE_ERROR);
    // The summary is written only when the title or the comments are non-empty; whether reading or
    // writing it succeeded is not checked.
    if ((title != nullptr && title[0] != '\0') || (comments != nullptr && comments[0] != '\0')) {
        BOOL got = FALSE, set = FALSE;
        pe::writeSummary(targetJob, title, comments, &got, &set);
    }
    if (!pe::PXSavePrintJob(targetJob, outputPath.c_str()))
        return failFrom(targetJob);
    return true;
}

bool CKmReportMerger::copyArea(int area) {
    if (!pe::validJob(templateJob) || !pe::validJob(targetJob))
        return fail(KM_INTERNAL_ERROR);
    // Per-area state: the heights of the template's sections, in index order, and their sum.
    heights.clear();
    heightSum = 0;
    int16_t n = count(pe::PXGetNSectionsInArea(templateJob, areaCode(area)));
    for (int i = 0; i < n; ++i) {
        int16_t code = sectionCode(area, i), height = 0;
        if (code < 0)
            return fail(KM_ENGINE_ERROR);
        if (!pe::PXGetSectionHeight(templateJob, code, &height))
            return failFrom(templateJob);
        heights.push_back(height);
        // The sum is capped so it fits an int16_t: 20000 and 15000 give 32767.
        heightSum = std::min(heightSum + height, 32767);
    }
    // The target's first section height is read before anything changes; the shift modes measure
    // from it.
    if (!pe::PXGetSectionHeight(targetJob, areaCode(area), &targetHeight))
        return failFrom(targetJob);
    // The first pass adds and formats sections, or resizes, before any objects are copied; the
    // second pass runs after copying.
    if (!prepareSections(area, true))
        return false;
    // In a header, the target's existing objects move down by heightSum, leaving room above them
    // for the template's objects at their original tops.
    if (mode == KM_MODE_SHIFT && isHeader(area) && !moveTargetObjects(area))
        return false;
    // The index where the template's footer sections start in the target: a target with 2 sections
    // plus 3 added gives 5 - 3 = 2.
    int offset = pe::PXGetNSectionsInArea(targetJob, areaCode(area)) - n;
    for (int i = 0; i < n; ++i) {
        // Outside sections mode, every template section's objects go into the area's first target
        // section.
        int16_t target = areaCode(area);
        if (mode == KM_MODE_SECTIONS)
            target = sectionCode(area, isHeader(area) ? i : offset + i);
        if (target < 0)
            return fail(KM_ENGINE_ERROR);
        if (!copySectionObjects(area, sectionCode(area, i), target))
            return false;
    }
    return prepareSections(area, false);
}

bool CKmReportMerger::prepareSections(int area, bool firstPass) {
    int16_t first = areaCode(area);
    int n = static_cast<int>(heights.size());
    if (mode == KM_MODE_ENLARGE) {
        // The first target section only grows, and only when the template's sections are taller in
        // total; repeating this on the second pass changes nothing.
        if (heightSum > targetHeight &&
            !pe::PXSetSectionHeight(targetJob, first, static_cast<int16_t>(heightSum)))
            return failFrom(targetJob);
        return true;
    }
    if (mode == KM_MODE_SHIFT) {
        // Room for both parts: 1000 in the target plus 500 from the template gives 1500, capped at
        // 32767.
        int16_t height = static_cast<int16_t>(std::min(targetHeight + heightSum, 32767));
        return pe::PXSetSectionHeight(targetJob, first, height) || failFrom(targetJob);
    }
    if (mode != KM_MODE_SECTIONS)
        return true;
    auto copyOptions = [&](int i, int16_t to) {
        auto options = pe::newRecord<PXSectionOptions>();
        if (!pe::PXGetSectionFormat(templateJob, sectionCode(area, i), &options))
            return failFrom(templateJob);
        return pe::PXSetSectionFormat(targetJob, to, &options) || failFrom(targetJob);
    };
    // The template's sections stand before the generated ones of a header
    // and after those of a footer; the first index of them in the target:
    int base = 0;
    if (isHeader(area)) {
        // Each section is inserted at index 0, from last to first, so the template's order is
        // kept. With n = 2, section 1 goes in first and is pushed to index 1 when section 0 is
        // inserted.
        for (int i = n - 1; firstPass && i >= 0; --i) {
            if (!pe::PXAddSection(targetJob, first, 0))
                return failFrom(targetJob);
            if (!copyOptions(i, first))
                return false;
        }
    } else {
        // The count is taken before appending, so the section appended for template index i sits
        // at m0 + i.
        int16_t m0 = pe::PXGetNSectionsInArea(targetJob, first);
        for (int i = 0; firstPass && i < n; ++i) {
            int16_t to = sectionCode(area, m0 + i);
            if (to < 0)
                return fail(KM_ENGINE_ERROR);
            if (!pe::PXAddSection(targetJob, first, -1))
                return failFrom(targetJob);
            if (!copyOptions(i, to))
                return false;
        }
        // Recomputed on both passes so the second pass finds the same sections the first pass
        // appended.
        base = pe::PXGetNSectionsInArea(targetJob, first) - n;
    }
    // Heights are set on both passes, the second time after objects have been copied into these
    // sections.
    for (int i = 0; i < n; ++i) {
        int16_t code = sectionCode(area, base + i);
        if (code < 0)
            return fail(KM_ENGINE_ERROR);
        if (!pe::PXSetSectionHeight(targetJob, code, heights[i]))
            return failFrom(targetJob);
    }
    return true;
}

bool CKmReportMerger::moveTargetObjects(int area) {
    int16_t first = areaCode(area);
    // Only objects in the area's first section move, each by the template's total height.
    int16_t n = count(pe::PXGetNObjectsInSection(targetJob, first));
    for (int16_t k = 0; k < n; ++k) {
        PXOBJECT object = pe::PXGetNthObjectInSection(targetJob, first, k);
        auto place = pe::newRecord<PXObjectInfo>();
        if (!pe::PXGetObjectInfo(targetJob, object, &place))
            return failFrom(targetJob);
        place.top += heightSum;
        if (!pe::PXSetObjectInfo(targetJob, object, &place))
            return failFrom(targetJob);
    }
    return true;
}

bool CKmReportMerger::copySectionObjects(int area, int16_t templateCode, int16_t targetCode) {
    int16_t n = count(pe::PXGetNObjectsInSection(templateJob, templateCode));
    for (int16_t k = 0; k < n; ++k) {
        PXOBJECT object = pe::PXGetNthObjectInSection(templateJob, templateCode, k);
        if (!copyObject(area, object, targetCode))
            return false;
    }
    return true;
}

bool CKmReportMerger::copyObject(int area, PXOBJECT object, int16_t targetCode) {
    auto place = pe::newRecord<PXObjectInfo>();
    if (!pe::PXGetObjectInfo(templateJob, object, &place))
        return failFrom(templateJob);
    PXOBJECT made = 0;
    // Field objects other than database and special-variable fields, and OLE objects that are not
    // pictures, leave made at 0 and are skipped.
    switch (place.objectKind) {
    case PX_OBJ_TEXT:
        if (!copyText(object, targetCode, &made))
            return false;
        break;
    case PX_OBJ_FIELD: {
        auto field = pe::newRecord<PXFieldObjectInfo>();
        if (!pe::PXGetFieldObjectInfo(templateJob, object, &field))
            return failFrom(templateJob);
        if (field.fieldType == PX_FIELD_DATABASE) {
            made = pe::PXNewDatabaseFieldObject(targetJob, targetCode, field.fieldName);
        } else if (field.fieldType == PX_FIELD_SPECIAL) {
            auto definition = pe::newRecord<PXFieldDefinitionInfo>();
            // The special-variable type is looked up in the target job, using the field name from
            // the template.
            if (!pe::PXGetFieldDefinitionInfo(targetJob, field.fieldName, &definition))
                return failFrom(targetJob);
            made = pe::PXNewSpecialVarFieldObject(targetJob, targetCode, definition.specialVarType);
        }
        break;
    }
    case PX_OBJ_OLE: {
        auto ole = pe::newRecord<PXOleObjectInfo>();
        if (!pe::PXGetOleObjectInfo(templateJob, object, &ole))
            return failFrom(templateJob);
        if (ole.oleObjectKind == PX_OLE_PICTURE)
            made = pe::PXNewPictureObject(targetJob, targetCode, ole.fileName);
        break;
    }
    default: // lines, boxes and the rest stay behind
        break;
    }
    // When nothing was made, the object is skipped and copying goes on.
    if (made == 0)
        return true;
    copyFormats(object, made);
    return placeObject(area, object, made, place, targetCode);
}

bool CKmReportMerger::copyText(PXOBJECT object, int16_t targetCode, PXOBJECT *made) {
    PXHANDLE handle = 0;
    int16_t length = 0;
    std::string text;
    BOOL got = pe::PXGetText(templateJob, object, &handle, &length);
    if (!takeText(got, handle, length, text))
        return failFrom(templateJob);
    // The embedded fields hold their names in the text: taken out from the
    // last to the first, put back in ascending order at the same places.
    std::vector<PXEmbeddedFieldInfo> fields(
        static_cast<size_t>(count(pe::PXGetNEmbeddedFields(templateJob, object))));
    for (size_t j = 0; j < fields.size(); ++j) {
        fields[j] = pe::newRecord<PXEmbeddedFieldInfo>();
        if (!pe::PXGetNthEmbeddedFieldInfo(templateJob, object, static_cast<int16_t>(j), &fields[j]))
            return failFrom(templateJob);
    }
    for (size_t j = fields.size(); j-- > 0;) {
        int32_t start = fields[j].startPosition, end = fields[j].endPosition;
        // The positions must fall inside the text: a field at 5 to 12 in a 20-character text
        // removes 7 characters. Working from the end keeps the earlier positions valid.
        if (start < 0 || end < start || static_cast<size_t>(end) > text.size())
            return fail(KM_INTERNAL_ERROR);
        text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    }
    *made = pe::PXNewTextObject(targetJob, targetCode, text.c_str());
    // The engine made no text object: the caller then skips it without an error.
    if (*made == 0)
        return true;
    // Inserting in ascending order restores the earlier names first, so each start position again
    // points into the same text it came from.
    for (size_t j = 0; j < fields.size(); ++j) {
        // The field index is the same in both objects because the fields are inserted in the
        // template's order. Results of the format copies are not checked.
        int16_t n = static_cast<int16_t>(j);
        if (!pe::PXInsertEmbeddedField(targetJob, *made, static_cast<int16_t>(fields[j].startPosition),
                                       fields[j].fieldName))
            return failFrom(targetJob);
        for (int16_t option = 1; option <= kFormatOptions; ++option) {
            auto value = pe::newRecord<PXValueInfo>();
            pe::PXGetNthEmbeddedFieldFormat(templateJob, object, n, option, &value);
            pe::PXSetNthEmbeddedFieldFormat(targetJob, *made, n, option, &value);
        }
        for (int16_t option = 1; option <= kEmbeddedFormulas; ++option) {
            std::string formula;
            got = pe::PXGetNthEmbeddedFieldFormatFormula(templateJob, object, n, option, &handle, &length);
            // Only formulas that can be read and are not empty are copied.
            if (takeText(got, handle, length, formula) && !formula.empty())
                pe::PXSetNthEmbeddedFieldFormatFormula(targetJob, *made, n, option, formula.c_str());
        }
    }
    return true;
}

// Failures to read or write formats and font are ignored; the object is placed anyway.
void CKmReportMerger::copyFormats(PXOBJECT from, PXOBJECT to) {
    for (int16_t option = 1; option <= kFormatOptions; ++option) {
        auto value = pe::newRecord<PXValueInfo>();
        pe::PXGetObjectFormat(templateJob, from, option, &value);
        pe::PXSetObjectFormat(targetJob, to, option, &value);
    }
    auto font = pe::newRecord<PXFontColorInfo>();
    pe::PXGetObjectFontColor(templateJob, from, &font);
    pe::PXSetObjectFontColor(targetJob, to, &font);
}

bool CKmReportMerger::placeObject(int area, PXOBJECT from, PXOBJECT to, PXObjectInfo place,
                                  int16_t targetCode) {
    PXHANDLE handle = 0;
    int16_t length = 0;
    std::string formula;
    // A display-string formula is copied only when present, but failing to set it fails the
    // object.
    BOOL got = pe::PXGetObjectFormatFormula(templateJob, from, PX_FORMULA_DISPLAY_STRING, &handle, &length);
    if (takeText(got, handle, length, formula) && !formula.empty() &&
        !pe::PXSetObjectFormatFormula(targetJob, to, PX_FORMULA_DISPLAY_STRING, formula.c_str()))
        return failFrom(targetJob);
    // The object stays in the section it was made in.
    place.sectionCode = targetCode;
    // In a footer, shift mode places the template's objects below the target's original content.
    if (mode == KM_MODE_SHIFT && !isHeader(area))
        place.top += targetHeight;
    return pe::PXSetObjectInfo(targetJob, to, &place) || failFrom(targetJob);
}
