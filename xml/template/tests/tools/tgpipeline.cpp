// Runs the report-template part of the worker's pipeline on an ERP report,
// with the libraries bound by name as the worker binds them, and prints the
// merged report's sections as the print engine answers them:
//   tgpipeline <ERP report.xml> <template report> <work folder>
// The layout is extracted (qklayoutreader), the body written as text tables
// into <work>/db/ (qkbodyreader), the report generated as <work>/out/Report.rpt
// (qktemplategen) and merged with the template into <work>/out/Merged.rpt
// (qktemplatemerge, mode 2). Exit status 0 on success, 1 on a failed step.
#include "bodyreaderbinding.h"
#include "layoutreaderbinding.h"
#include "mergerbinding.h"
#include "pebinding.h"
#include "pxrecords.h"
#include "templategenbinding.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Keeps one binding per type B for the whole process, separate from the type's instance(). It sets
// the folder on every call, so the path is in place before the first call through any entry loads
// the library.
template <class B> B &bound(const std::string &folder) {
    static B binding;
    binding.setPath(folder.c_str());
    return binding;
}

// Reports the step's error text on stdout and answers 1, so main can return it directly as the
// failed-step exit status.
int failed(const char *step, const char *text) {
    std::printf("%s failed: %s\n", step, text);
    return 1;
}

// Answers "" when the call failed or reported no length. Otherwise the buffer is one zero byte
// longer than the length handed to the engine, so the text ends inside it. For example, length 5
// gives a 6-byte buffer, and the std::string stops at the first NUL.
std::string handleText(BOOL got, PXHANDLE handle, int16_t length) {
    if (!got || length < 1)
        return "";
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    pe::PXGetHandleString(handle, text.data(), length);
    return text.data();
}

// One line per object: its kind and what it shows.
void printObject(int16_t job, PXOBJECT object) {
    auto place = pe::newRecord<PXObjectInfo>();
    pe::PXGetObjectInfo(job, object, &place);
    PXHANDLE h = 0;
    int16_t n = 0;
    std::string what;
    switch (place.objectKind) {
    case PX_OBJ_TEXT: {
        // h and n are read by handleText only when the engine answered true.
        BOOL got = pe::PXGetText(job, object, &h, &n);
        what = "text \"" + handleText(got, h, n) + "\"";
        break;
    }
    case PX_OBJ_FIELD: {
        auto field = pe::newRecord<PXFieldObjectInfo>();
        pe::PXGetFieldObjectInfo(job, object, &field);
        // Summary fields get the prefix "sum of "; every other field type gets "field ".
        what = std::string(field.fieldType == PX_FIELD_SUMMARY ? "sum of " : "field ") + field.fieldName;
        break;
    }
    case PX_OBJ_OLE: {
        auto ole = pe::newRecord<PXOleObjectInfo>();
        pe::PXGetOleObjectInfo(job, object, &ole);
        what = std::string("picture ") + ole.fileName;
        break;
    }
    // Any kind not handled above prints as "line" for PX_OBJ_LINE and as "box" for everything
    // else.
    default:
        what = place.objectKind == PX_OBJ_LINE ? "line" : "box";
    }
    std::printf("    %-40s at %d,%d size %dx%d\n", what.c_str(), place.left, place.top, place.width,
                place.height);
}

void printReport(const char *file) {
    // The first member is the record's own size. If the engine does not open, nothing is printed
    // and nothing is closed.
    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 1};
    if (!pe::PXOpenEngineEx(&options))
        return;
    int16_t job = pe::PXOpenPrintJob(file);
    if (pe::validJob(job)) {
        // Areas are walked in a fixed order: 1000, 2000, then 3000+g and later 5000+g for each of
        // the PX_MAX_GROUPS groups, then 4000, 7000 and 8000.
        std::vector<int16_t> areas = {1000, 2000};
        for (int g = 0; g < PX_MAX_GROUPS; ++g)
            areas.push_back(static_cast<int16_t>(3000 + g));
        areas.push_back(4000);
        for (int g = 0; g < PX_MAX_GROUPS; ++g)
            areas.push_back(static_cast<int16_t>(5000 + g));
        areas.push_back(7000);
        areas.push_back(8000);
        for (int16_t area : areas) {
            int16_t sections = pe::PXGetNSectionsInArea(job, area);
            for (int16_t i = 0; i < sections; ++i) {
                // A section's code is its area plus 25 per earlier section in that area; for
                // example, the third section (i = 2) of area 4000 is 4050.
                auto code = static_cast<int16_t>(area + 25 * i);
                int16_t height = 0;
                auto format = pe::newRecord<PXSectionOptions>();
                pe::PXGetSectionHeight(job, code, &height);
                pe::PXGetSectionFormat(job, code, &format);
                std::printf("  section %d: height %d%s\n", code, height, format.visible ? "" : ", hidden");
                int16_t objects = pe::PXGetNObjectsInSection(job, code);
                for (int16_t k = 0; k < objects; ++k)
                    printObject(job, pe::PXGetNthObjectInSection(job, code, k));
            }
        }
        // The job is closed before the engine. The engine is closed even when the job did not
        // open.
        pe::PXClosePrintJob(job);
    }
    pe::PXCloseEngine();
}

} // namespace

int main(int argc, char **argv) {
    // A wrong argument count exits with 2, apart from the 1 that a failed step gives.
    if (argc != 4) {
        std::fprintf(stderr, "usage: tgpipeline <ERP report.xml> <template report> <work folder>\n");
        return 2;
    }
    // The libraries are bound from the build-time folder QK_BIN_DIR, not from any argument.
    std::string bin = QK_BIN_DIR "/";
    // The work folder gets a trailing separator so that db/ and out/ become its subfolders.
    std::string xml = argv[1], work = std::string(argv[3]) + "/";
    std::string db = work + "db/", out = work + "out/";
    ::mkdir(db.c_str(), 0700);
    ::mkdir(out.c_str(), 0700);
    std::string generated = out + "Report.rpt", merged = out + "Merged.rpt";
    // Each binding's path is set here, before any call, so each library is loaded from bin on its
    // first call.
    auto &layout = bound<LayoutReaderBinding>(bin);
    auto &body = bound<BodyReaderBinding>(bin);
    auto &generator = bound<TemplateGenBinding>(bin);
    auto &merger = bound<MergerBinding>(bin);
    // One zeroed error buffer is shared by every step's error-string call.
    char text[1024] = {};

    LAHANDLE la = 0;
    // Extraction runs only after init succeeds. Either failure takes its text from
    // LAGetErrorString on the same handle, which is still 0 if init failed.
    LAStatus ls = layout.LAInitConverter(&la);
    if (ls == LA_SUCCESS)
        ls = layout.LAExtractLayout(la, xml.c_str());
    if (ls != LA_SUCCESS) {
        layout.LAGetErrorString(la, ls, text, sizeof text);
        return failed("layout", text);
    }
    // The description read here is reused as the report title by both the generator and the
    // merger.
    LA_RPTINFO info;
    layout.LAGetRptInfo(la, &info);
    std::printf("layout: report %s \"%s\"\n", info.reportId, info.description);

    BDHANDLE bd = 0;
    // The table is created before the data is extracted into it. Each step runs only after the one
    // before succeeded, and all of them use the folder db and the table name "Report".
    BDStatus bs = body.BDInitConverter(&bd, 'e');
    if (bs == BD_SUCCESS)
        bs = body.BDCreateTable(bd, la, db.c_str(), "Report", 0);
    if (bs == BD_SUCCESS)
        bs = body.BDExtractData(bd, la, xml.c_str(), db.c_str(), "Report");
    if (bs != BD_SUCCESS) {
        body.BDGetErrorString(bd, bs, text, sizeof text);
        return failed("body", text);
    }
    // Only the body converter is cleaned up here; la stays open because the generator reads the
    // layout through it.
    body.BDCleanUpConverter(bd);
    std::printf("body: text tables in %s\n", db.c_str());

    // The logon record is zeroed before its size, server name and flags are set, and the same
    // record is passed to the merger as well.
    ZPS_INFO logon;
    std::memset(&logon, 0, sizeof logon);
    logon.size = sizeof logon;
    std::strcpy(logon.serverName, "enterprise");
    logon.flags = 7;
    CTHANDLE ct = 0;
    // The steps run in the order init, then logon, then generation; each runs only while the
    // status is CT_SUCCESS. Generation reads the layout through la and the tables in db, and
    // writes the report to generated.
    CTStatus cs = generator.CTInitConverter(&ct, 'e');
    if (cs == CT_SUCCESS)
        cs = generator.CTSetZPSInfo(ct, &logon);
    if (cs == CT_SUCCESS)
        cs = generator.CTGenerateReportTemplate(ct, la, nullptr, db.c_str(), generated.c_str(), "Report",
                                                info.description, "", 0);
    if (cs != CT_SUCCESS) {
        generator.CTGetErrorString(ct, cs, text, sizeof text);
        return failed("generator", text);
    }
    generator.CTCleanUpConverter(ct);
    // The layout converter is released only after generation, the last step that uses la.
    layout.LACleanUpConverter(la);
    std::printf("generator: %s\n", generated.c_str());

    KMHANDLE km = 0;
    // Because of &&, the merge runs only when an object was obtained. It combines the template
    // (argv[2]) with the generated report into merged, in KM_MODE_SECTIONS. Through an unbound
    // merger both calls answer 0, so mergedOk is false.
    int mergedOk = merger.fnKmGetObject(&km) &&
                   merger.fnKmCmbRpt(km, argv[2], generated.c_str(), merged.c_str(), info.description,
                                     nullptr, "ISO-8859-1", KM_MODE_SECTIONS, &logon);
    // The error text is fetched and the object freed before the outcome is decided, whether or not
    // the merge succeeded; km is still 0 when fnKmGetObject failed.
    merger.fnKmGetError(km, text, sizeof text);
    merger.fnKmFreeObject(km);
    if (!mergedOk)
        return failed("merger", text);
    std::printf("merger: %s\n", merged.c_str());
    // What printReport finds, or fails to find, does not change the exit status 0.
    printReport(merged.c_str());
    return 0;
}
