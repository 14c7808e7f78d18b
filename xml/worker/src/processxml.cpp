// The process-XML request: find or create the XML report and the combined
// report on the enterprise server, store the XML file protected in the file
// repository, run the combined report once with logon texts that point the
// report driver to that copy, wait for the run and answer with the report id
// and the instance id. Creation steps run under lock files; a lock held by
// another worker makes the request run again from the start.
#include "cjobworker.h"

#include "bodyreaderbinding.h"
#include "cancel.h"
#include "eshelpers.h"
#include "layoutreaderbinding.h"
#include "mergerbinding.h"
#include "protectedfile.h"
#include "tempfiles.h"
#include "templategenbinding.h"
#include "workerprocess.h"
#include "workerstatus.h"

#include "fileutil.h"
#include "textutil.h"

#include "qkwin/filesys.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Passed as the database kind to both the body reader and the template generator in
// generateXmlReport.
constexpr char kDatabaseKind = 'e';
// Separates a combined report's description from the three times that markCombinedReport writes;
// kMarkedDescription starts with the description and this same marker, then puts the three times
// on CRLF-separated lines.
constexpr const char *kMarker = "\r\n\r\n------------------\r\n";
constexpr const char *kMarkedDescription = "%s\r\n\r\n------------------\r\n%s\r\n%s\r\n%s";

// Deletes a temporary file when it is set.
void removeTemp(CStrBuf &file) {
    // The name is emptied afterwards, so a later call on the same buffer does not try to delete
    // the file again.
    if (file.length() > 0)
        DeleteFileA(file.getText());
    file.assign("");
}

// Copies the report levels into the folder path the enterprise layer searches and stores reports
// under; emplace_back may throw bad_alloc, which resolveReportNames catches.
FolderPath levelsOf(const ReportNames &names) {
    FolderPath levels;
    for (const CStrBuf &level : names.levels)
        levels.emplace_back(level.getText());
    return levels;
}

enum class Freshness { UpToDate, OutOfDate, Unfinished };

// What a combined report's description says of it. Behind the marker stand
// the update times of the XML report and the template it was merged from and
// its own; they are written last, once its roles and rights are set. Without
// them (no marker, or three blank times) its making stopped half-way: it is
// merged again and gets its roles and rights, never run as it is. Otherwise
// it is out of date when the XML report's or the template's time differs.
Freshness freshness(const char *description, const char *xmlTime, const char *templateTime) {
    // Splits the text after the marker at CRLF into at most three parts; for example,
    // "X\r\n\r\n------------------\r\nT1\r\nT2\r\nT3" gives T1, T2 and T3, while text ending after
    // T2 gives two parts and counts as Unfinished.
    const char *marker = std::strstr(description, kMarker);
    std::vector<std::string> parts;
    if (marker != nullptr) {
        std::string rest = marker + std::strlen(kMarker);
        for (size_t at = 0; !rest.empty();) {
            size_t end = rest.find("\r\n", at);
            parts.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos || parts.size() == 3)
                break;
            at = end + 2;
        }
    }
    if (parts.size() < 3) {
        logPrint(1, "    Checksum file time missing. The report was never completed and will be updated.\n");
        return Freshness::Unfinished;
    }
    logPrint(1, "    Checksum file time (XML, Template, Combined) = %s, %s, %s\n", parts[0].c_str(),
             parts[1].c_str(), parts[2].c_str());
    // Only the XML and template times decide freshness; the combined time is logged and matters
    // only in this blank check, and with no template both templateTime and a stored blank time are
    // empty, so they match.
    if (isBlank(parts[0].c_str()) && isBlank(parts[1].c_str()) && isBlank(parts[2].c_str()))
        return Freshness::Unfinished;
    return strCompareNoCase(parts[0].c_str(), xmlTime) != 0 ||
                   strCompareNoCase(parts[1].c_str(), templateTime) != 0
               ? Freshness::OutOfDate
               : Freshness::UpToDate;
}

} // namespace

// Reads the XML path, template title, user and printer in that order; null texts become empty
// strings, except the printer, which is passed on as it is.
int CJobWorker::handleProcessXml(const unsigned char *cursor, size_t remaining) {
    const char *xml = nullptr, *templ = nullptr, *user = nullptr, *printer = nullptr;
    if (!getText(&cursor, &remaining, &xml) || !getText(&cursor, &remaining, &templ) ||
        !getText(&cursor, &remaining, &user) || !getText(&cursor, &remaining, &printer))
        return setError(WK_CORRUPT_REQUEST);
    CStrBuf result;
    int code;
    // Each pass starts a new run with a fresh ProcessRun, so nothing found or made in a pass that
    // hit a held lock carries over to the next.
    do
        code = runProcessXml(xml == nullptr ? "" : xml, templ == nullptr ? "" : templ,
                             user == nullptr ? "" : user, printer, result);
    while (code == WK_LOCK_HELD);
    if (code != WK_SUCCESS)
        return code;
    // The reply carries only the result text that runCombinedReport builds from the report id and
    // the instance id.
    CReplyBuilder reply(PIPE_PROCESS_XML + 1, 1);
    reply.text(result.getText());
    return sendReply(reply);
}

// The state of one run, cleaned up however the run ends.
struct ProcessRun {
    // A zero handle means the converter was never initialized; runProcessXml cleans up only
    // non-zero handles.
    LAHANDLE layout = 0;
    BDHANDLE body = 0;
    CTHANDLE generator = 0;
    // Track whether this worker holds each lock; they are passed by pointer to acquireLock and
    // releaseLock.
    bool xmlLocked = false, combinedLocked = false;
    ReportNames names;
    // Local paths and the repository path of files this run created; runProcessXml removes each
    // one that is non-empty.
    CStrBuf databaseFolder, generatedFile, mergedFile, protectedFile;
    // What the steps find and pass on.
    CStrBuf templateName, xmlDescription;
    FolderPath levels;
    ReportLookup templ, xml, combined;
    CStrBuf xmlTime, templateTime, combinedTime;
    // Stays OutOfDate when no combined report is found, so processXmlSteps still calls
    // provideCombinedReport to add one.
    Freshness state = Freshness::OutOfDate;
};

// Runs the steps, then on every outcome, success included, releases the locks, the converters, the
// local database, the temporary files and the protected repository copy, which is no longer needed
// once the report run has finished.
int CJobWorker::runProcessXml(const char *xmlPath, const char *templateTitle, const char *userName,
                              const char *printer, CStrBuf &result) {
    ProcessRun run;
    int code = processXmlSteps(run, xmlPath, templateTitle, userName, printer, result);

    releaseLock(run.names.xmlLock.getText(), &run.xmlLocked);
    releaseLock(run.names.combinedLock.getText(), &run.combinedLocked);
    if (run.generator != 0)
        TemplateGenBinding::instance().CTCleanUpConverter(run.generator);
    if (run.body != 0)
        BodyReaderBinding::instance().BDCleanUpConverter(run.body);
    if (run.layout != 0)
        LayoutReaderBinding::instance().LACleanUpConverter(run.layout);
    if (run.databaseFolder.length() > 0)
        removeDatabase(run.databaseFolder.getText());
    // With no template, mergeReports returns the XML report file itself, which may be
    // generatedFile; comparing the names leaves that file to the removeTemp call below.
    if (run.mergedFile.length() > 0 &&
        std::strcmp(run.mergedFile.getText(), run.generatedFile.getText()) != 0)
        removeTemp(run.mergedFile);
    removeTemp(run.generatedFile);
    if (run.protectedFile.length() > 0 && layer_.removeFile(run.protectedFile.getText()) != WK_SUCCESS)
        logPrint(1, "    Failed to remove encrypted XML file %s in File Repository\n",
                 run.protectedFile.getText());
    return code;
}

// The order matters: prepareRun sets up the layout handle that deriveReportNames needs, the
// template is settled before the names because its title is part of the combined report's name and
// lock, and the XML report is provided before checkCombinedReport reads its time.
int CJobWorker::processXmlSteps(ProcessRun &run, const char *xmlPath, const char *templateTitle,
                                const char *userName, const char *printer, CStrBuf &result) {
    logPrint(1, "\nProcessing XML file: %s\n", xmlPath);
    logPrint(1, "    with template  : %s\n", templateTitle);
    logPrint(1, "    on behalf of   : %s\n\n", userName);
    if (int code = prepareRun(run, userName); code != WK_SUCCESS)
        return code;
    if (cancelRequested())
        return cancelled();
    if (int code = findRunTemplate(run, templateTitle); code != WK_SUCCESS)
        return code;
    if (int code = resolveReportNames(run, xmlPath); code != WK_SUCCESS)
        return code;
    if (int code = provideXmlReport(run, xmlPath); code != WK_SUCCESS)
        return code;
    if (int code = checkCombinedReport(run); code != WK_SUCCESS)
        return code;
    if (cancelRequested())
        return cancelled();
    // An up-to-date combined report is scheduled as it is, skipping the lock and the merge.
    if (run.state != Freshness::UpToDate)
        if (int code = provideCombinedReport(run); code != WK_SUCCESS)
            return code;
    if (cancelRequested())
        return cancelled();
    return runCombinedReport(run, xmlPath, userName, printer, result);
}

// The server connection, the user the run is for, and the layout converter
// with the user's settings.
int CJobWorker::prepareRun(ProcessRun &run, const char *userName) {
    auto &la = LayoutReaderBinding::instance();
    if (int code = layer_.connect(); code != WK_SUCCESS)
        return setError(code);
    if (*userName != '\0') { // nobody named is nobody to add
        int code = layer_.addUser(userName, "", "", nullptr);
        if (code != WK_SUCCESS && code != WK_USER_EXISTS)
            return setError(code);
    }
    // The locale from the user info becomes charset_, which mergeReports later passes to the
    // merger; any failure here is answered as WK_NO_MEMORY.
    LA_USERINFO user{};
    if (la.LAInitConverter(&run.layout) != LA_SUCCESS || la.LAGetUserInfo(run.layout, &user) != LA_SUCCESS ||
        !charset_.assign(user.locale))
        return setError(WK_NO_MEMORY);
    return WK_SUCCESS;
}

// The template, when one is named and found; a template without a report
// file is none.
int CJobWorker::findRunTemplate(ProcessRun &run, const char *templateTitle) {
    run.templateName.assign(templateTitle);
    if (run.templateName.length() == 0)
        return WK_SUCCESS;
    if (int code = layer_.findTemplate(templateTitle, run.templ); code != WK_SUCCESS)
        return setError(code);
    // Clearing the title and id makes the rest of the run behave as if no template was named: the
    // names get no template suffix, no template time is read and mergeReports merges nothing.
    if (run.templ.path.length() == 0) {
        logPrint(1, "Unable to retrieve report file of template %s. No template will be applied.\n",
                 templateTitle);
        run.templateName.assign("");
        run.templ.id = -1;
    }
    return WK_SUCCESS;
}

// The titles, folders and lock names of the XML report and the combined report.
int CJobWorker::resolveReportNames(ProcessRun &run, const char *xmlPath) {
    ReportNames &names = run.names;
    if (int code = deriveReportNames(run.layout, xmlPath, run.templateName.getText(), names);
        code != WK_SUCCESS)
        return code;
    try {
        run.levels = levelsOf(names);
    } catch (const std::bad_alloc &) {
        return setError(WK_NO_MEMORY);
    }
    logPrint(1, "\nThe XML file resolves to the XML report: %s (%s)\n", names.xmlTitle.getText(),
             names.description.getText());
    logPrint(1, "The combined report to be scheduled is: %s\n\n", names.combinedTitle.getText());
    return WK_SUCCESS;
}

// Takes the lock of a report ("XML report", "combined report") before it is
// made. WK_SUCCESS once held; when another worker holds it, waits until it is
// free and answers WK_LOCK_HELD, so that the request runs again from the start.
int CJobWorker::lockReport(const char *what, const char *lock, int depth, bool *locked) {
    logPrint(1, "    Acquiring lock to the %s before attempting to generate.\n", what);
    if (int code = acquireLock(lock, depth, locked); code != WK_SUCCESS)
        return code;
    // acquireLock succeeding while *locked stays false means another worker holds the lock.
    if (!*locked) {
        logPrint(1, "        The %s had already been locked by another worker, we will wait.\n", what);
        if (int code = waitLock(lock, depth); code != WK_SUCCESS)
            return code;
        logPrint(1, "        The %s is now available. We will retry this function.\n\n\n\n\n", what);
        // Returning WK_LOCK_HELD after the wait makes handleProcessXml repeat the whole run, which
        // then finds whatever the other worker made.
        return WK_LOCK_HELD;
    }
    logPrint(1, "        Lock acquired.\n");
    return WK_SUCCESS;
}

// The XML report on the server: reused when it exists, else generated under
// its lock.
int CJobWorker::provideXmlReport(ProcessRun &run, const char *xmlPath) {
    ReportNames &names = run.names;
    logPrint(1, "Check if the XML report had previously been generated.\n");
    if (int code = layer_.findXmlReport(run.levels, names.xmlTitle.getText(), run.xml); code != WK_SUCCESS)
        return setError(code);
    // A report found on the server keeps the description stored there; a generated report takes
    // its description from the XML file.
    if (run.xml.path.length() > 0) {
        logPrint(1, "The XML report already exists and will be reused.\n\n");
        run.xmlDescription.assign(run.xml.description.getText());
        return WK_SUCCESS;
    }
    logPrint(1, "The XML report does not exist, and will be generated.\n");
    if (int code = lockReport("XML report", names.xmlLock.getText(), run.xml.depth, &run.xmlLocked);
        code != WK_SUCCESS)
        return code;
    if (int code = generateXmlReport(run, xmlPath); code != WK_SUCCESS)
        return code;
    logPrint(1, "The XML report is added. We can release the lock to the report.\n\n");
    // The lock is released as soon as the report is added, so other workers wait only for the XML
    // report itself; on failure, runProcessXml releases it instead.
    releaseLock(names.xmlLock.getText(), &run.xmlLocked);
    return WK_SUCCESS;
}

// Converts the XML file into a report with its local database and adds it to
// the server.
int CJobWorker::generateXmlReport(ProcessRun &run, const char *xmlPath) {
    ReportNames &names = run.names;
    // The handles are stored in run so that runProcessXml cleans them up even when a later step
    // fails.
    if (BodyReaderBinding::instance().BDInitConverter(&run.body, kDatabaseKind) != BD_SUCCESS ||
        TemplateGenBinding::instance().CTInitConverter(&run.generator, kDatabaseKind) != CT_SUCCESS)
        return setError(WK_NO_MEMORY);
    logPrint(1, "    Reading layout information from XML file.\n");
    if (LAStatus status = LayoutReaderBinding::instance().LAExtractLayout(run.layout, xmlPath);
        status != LA_SUCCESS)
        return setLayoutError(run.layout, status);
    run.xmlDescription.assign(names.description.getText());
    if (cancelRequested())
        return cancelled();
    logPrint(1, "    Determining database schema for data conversion.\n");
    CStrBuf escaped;
    // createDatabase returns the escaped title, which is used for the table and again for the
    // template.
    if (int code =
            createDatabase(run.layout, run.body, names.xmlTitle.getText(), escaped, run.databaseFolder);
        code != WK_SUCCESS)
        return code;
    logPrint(1, "    Converting XML file into Quorvel Reports file.\n");
    if (int code = generateTemplate(run.layout, run.generator, xmlPath, run.databaseFolder.getText(),
                                    escaped.getText(), names.xmlTitle.getText(), run.xmlDescription.getText(),
                                    run.generatedFile);
        code != WK_SUCCESS)
        return code;
    if (cancelRequested())
        return cancelled();
    logPrint(1, "XML report generated. Adding the XML report to the system.\n");
    // addXmlReport fills in run.xml.path and run.xml.id, which checkCombinedReport and the merge
    // use next.
    if (int code = layer_.addXmlReport(run.levels, names.xmlTitle.getText(), run.xmlDescription.getText(),
                                       run.generatedFile.getText(), run.xml.path, &run.xml.id);
        code != WK_SUCCESS)
        return setError(code);
    return WK_SUCCESS;
}

// The update times of the XML report and the template, and whether the
// combined report exists and is up to date with them.
int CJobWorker::checkCombinedReport(ProcessRun &run) {
    // An id of -1 means there is no report, and its time is left empty.
    if (run.xml.id != -1)
        if (int code = layer_.getReportTime(run.xml.id, run.xmlTime); code != WK_SUCCESS)
            return setError(code);
    if (run.templ.id != -1)
        if (int code = layer_.getReportTime(run.templ.id, run.templateTime); code != WK_SUCCESS)
            return setError(code);

    logPrint(1, "Check if the combined report had previously been generated.\n");
    ReportLookup &combined = run.combined;
    if (int code = layer_.findCombinedReport(run.levels, run.names.combinedTitle.getText(), combined);
        code != WK_SUCCESS)
        return setError(code);
    if (combined.path.length() == 0) {
        logPrint(1,
                 "The combined report to be scheduled does not exist in the system, and will be added.\n\n");
        return WK_SUCCESS;
    }
    logPrint(1, "The combined report already exists. Need to check if out-of-date.\n");
    if (combined.id != -1)
        if (int code = layer_.getReportTime(combined.id, run.combinedTime); code != WK_SUCCESS)
            return setError(code);
    logPrint(1, "    Physical file time (XML, Template, Combined) = %s, %s, %s\n", run.xmlTime.getText(),
             run.templateTime.getText(), run.combinedTime.getText());
    run.state = freshness(combined.description.getText(), run.xmlTime.getText(), run.templateTime.getText());
    logPrint(1, run.state != Freshness::UpToDate
                    ? "    The combined report is out-of-date, and will be updated.\n\n"
                    : "    The combined report is up-to-date, and will be reused.\n\n");
    return WK_SUCCESS;
}

// Merges the XML report with the template under the combined report's lock,
// adds or updates the combined report, and marks it with the times it was
// made from.
int CJobWorker::provideCombinedReport(ProcessRun &run) {
    ReportNames &names = run.names;
    ReportLookup &combined = run.combined;
    logPrint(1, "Generating combined report.\n");
    if (int code =
            lockReport("combined report", names.combinedLock.getText(), combined.depth, &run.combinedLocked);
        code != WK_SUCCESS)
        return code;
    logPrint(1, "    Merging the XML report with specificed templates.\n");
    // When this run generated the XML report, its local file is merged directly; otherwise
    // mergeReports downloads the report from run.xml.path.
    if (int code = mergeReports(
            run.xml.path.getText(), run.templ.path.getText(), names.combinedTitle.getText(),
            run.generatedFile.length() > 0 ? run.generatedFile.getText() : nullptr, run.mergedFile);
        code != WK_SUCCESS)
        return code;
    int code;
    if (combined.path.length() > 0) { // found by checkCombinedReport
        logPrint(1, "Reports merged. Updating the combined report in the system.\n");
        code = layer_.updateCombinedReport(run.levels, run.xmlDescription.getText(), run.mergedFile.getText(),
                                           combined.id, combined.path);
        // An Unfinished report gets its rights set again on update, because its earlier creation
        // may have stopped before that step.
        if (code == WK_SUCCESS && run.state == Freshness::Unfinished)
            code = layer_.setCombinedRights(combined.id);
    } else {
        logPrint(1, "Reports merged. Adding the combined report in the system.\n");
        code =
            layer_.addCombinedReport(run.levels, names.combinedTitle.getText(), run.xmlDescription.getText(),
                                     run.mergedFile.getText(), combined.path, &combined.id);
    }
    if (code != WK_SUCCESS)
        return setError(code);
    // The marker is written last, after the rights, so an interrupted run leaves no times behind
    // and the next run sees the report as Unfinished.
    if (combined.id != -1)
        if (int c = markCombinedReport(run); c != WK_SUCCESS)
            return c;
    logPrint(1, "The combined report is updated. We can release the lock to the report.\n\n");
    releaseLock(names.combinedLock.getText(), &run.combinedLocked);
    return WK_SUCCESS;
}

// The times the combined report was made from, written behind the marker of
// its description.
int CJobWorker::markCombinedReport(ProcessRun &run) {
    // The combined time is read after the update, so it records the new version; the description
    // is rebuilt from the XML file's description, which replaces any earlier marker.
    if (int c = layer_.getReportTime(run.combined.id, run.combinedTime); c != WK_SUCCESS)
        return setError(c);
    logPrint(1, "    Physical file time (XML, Template, Combined) = %s, %s, %s\n", run.xmlTime.getText(),
             run.templateTime.getText(), run.combinedTime.getText());
    CStrBuf description;
    if (!description.format(kMarkedDescription, run.names.description.getText(), run.xmlTime.getText(),
                            run.templateTime.getText(), run.combinedTime.getText()))
        return setError(WK_NO_MEMORY);
    if (int c = layer_.updateReport(run.combined.id, nullptr, description.getText()); c != WK_SUCCESS)
        return setError(c);
    return WK_SUCCESS;
}

// Stores the XML file protected beside the combined report, runs the report
// with it and waits for the run; the result names the report and the run.
int CJobWorker::runCombinedReport(ProcessRun &run, const char *xmlPath, const char *userName,
                                  const char *printer, CStrBuf &result) {
    CStrBuf repositoryFolder, secondText;
    // The protected copy is stored in the combined report's folder in the repository.
    if (int code = layer_.getReportFolderPath(run.combined.path.getText(), repositoryFolder);
        code != WK_SUCCESS)
        return setError(code);
    if (int code = storeProtectedXml(xmlPath, repositoryFolder.getText(), run.protectedFile, secondText);
        code != WK_SUCCESS)
        return code;
    if (cancelRequested())
        return cancelled();
    logPrint(1, "Scheduling combined report to run immediately.\n");
    // scheduleReport fills in instance; waitForInstance blocks until the run ends, and its
    // WK_CANCELLED is mapped to cancelled().
    int32_t instance = -1;
    if (int code =
            layer_.scheduleReport(run.combined.id, run.protectedFile.getText(), userName, printer, &instance);
        code != WK_SUCCESS)
        return setError(code);
    if (int code = layer_.waitForInstance(instance); code != WK_SUCCESS)
        return code == WK_CANCELLED ? cancelled() : setError(code);
    logPrint(1, "Report instance successfully generated.\n");
    if (CEnterpriseLayer::formatResult(run.combined.id, instance, result) != WK_SUCCESS)
        return setError(WK_NO_MEMORY);
    return WK_SUCCESS;
}

// Cuts pieces from the report id at positions 1, 13, 3, 7 and 9, plus its tail from 16, to form
// four folder levels: level 2 joins levels 0 and 1 with the tail, and level 3 joins three trimmed
// pieces.
int CJobWorker::deriveReportNames(LAHANDLE layout, const char *xmlPath, const char *templateTitle,
                                  ReportNames &names) {
    if (layout == 0)
        return setError(WK_INTERNAL_ERROR);
    char id[64] = {}, utc[64] = {}, description[1024] = {};
    LAStatus status = LayoutReaderBinding::instance().LAGetRptIdUTCDesc(
        layout, xmlPath, id, sizeof id, utc, sizeof utc, description, sizeof description);
    if (status != LA_SUCCESS)
        return setLayoutError(layout, status);
    names.reportId.assign(id);
    names.utc.assign(utc);
    names.description.assign(description);
    const CStrBuf &rid = names.reportId;
    CStrBuf rest, a, b, c;
    // Each substr, mid and format call returns false on failure; the chain stops at the first
    // failure and the whole call answers WK_NO_MEMORY.
    bool ok = rid.substr(names.levels[0], 1, 2) && rid.substr(names.levels[1], 13, 3) && rid.mid(rest, 16) &&
              names.levels[2].format("%s%s%s", names.levels[0].getText(), names.levels[1].getText(),
                                     rest.getText()) &&
              rid.substr(a, 3, 4) && rid.substr(b, 7, 2) && rid.substr(c, 9, 4);
    if (ok) {
        // The pieces of level 4, each without trailing blanks.
        for (CStrBuf *piece : {&a, &b, &c}) {
            // trimRightBlanks works on a writable char buffer, so each piece is trimmed in a copy
            // and then assigned back.
            CStrBuf copy(*piece);
            char *text = copy.getBuffer(copy.length() + 1);
            ok = ok && text != nullptr && piece->assign(trimRightBlanks(text));
        }
    }
    // The first character of the raw id is part of the XML lock name.
    char first[2] = {id[0], '\0'};
    // For example, id "X", utc "U" and template "T" give the titles "tX_U" and "tX_U_T", and the
    // combined lock is the XML lock plus "_T"; without a template, both titles are equal and so
    // are both locks.
    ok = ok && names.levels[3].format("%s%s%s", a.getText(), b.getText(), c.getText()) &&
         names.xmlTitle.format("t%s_%s", id, utc) &&
         (*templateTitle != '\0' ? names.combinedTitle.format("t%s_%s_%s", id, utc, templateTitle)
                                 : names.combinedTitle.assign(names.xmlTitle.getText())) &&
         names.xmlLock.format("lock_%s_%s_%s_%s_%s_%s", names.levels[0].getText(), names.levels[1].getText(),
                              rest.getText(), names.levels[3].getText(), first, utc) &&
         (*templateTitle != '\0' ? names.combinedLock.format("%s_%s", names.xmlLock.getText(), templateTitle)
                                 : names.combinedLock.assign(names.xmlLock.getText()));
    return ok ? WK_SUCCESS : setError(WK_NO_MEMORY);
}

int CJobWorker::createDatabase(LAHANDLE layout, BDHANDLE body, const char *title, CStrBuf &escapedTitle,
                               CStrBuf &databaseFolder) {
    if (layout == 0 || body == 0)
        return setError(WK_INTERNAL_ERROR);
    // Leaves room for three escaped bytes per title byte plus the terminator.
    std::vector<char> escaped(3 * std::strlen(title) + 1);
    if (!escapeObjectName(title, escaped.data(), escaped.size()) || !escapedTitle.assign(escaped.data()))
        return setError(WK_NO_MEMORY);
    CStrBuf folder;
    if (!wk::makeTempDir(folder))
        return setError(WK_FILE_WRITE_FAILED);
    // BDCreateDatabase may rewrite path up to its size; a folder name that does not fit together
    // with its terminator is refused, and the folder is removed.
    char path[261] = {};
    if (folder.length() >= sizeof path) {
        removeDatabase(folder.getText());
        return setError(WK_FILE_WRITE_FAILED);
    }
    std::strcpy(path, folder.getText());
    auto &bd = BodyReaderBinding::instance();
    BDStatus status = bd.BDCreateDatabase(body, path, sizeof path);
    if (status == BD_SUCCESS)
        status = bd.BDCreateTable(body, layout, path, escapedTitle.getText(), 0);
    if (status != BD_SUCCESS) {
        removeDatabase(folder.getText());
        return setBodyError(body, status);
    }
    // databaseFolder is taken from path as BDCreateDatabase left it; on every failure the folder
    // is removed here, so the caller has nothing to clean up.
    if (!databaseFolder.assign(path)) {
        removeDatabase(path);
        return setError(WK_NO_MEMORY);
    }
    return WK_SUCCESS;
}

int CJobWorker::generateTemplate(LAHANDLE layout, CTHANDLE generator, const char *xmlPath,
                                 const char *databaseFolder, const char *escapedTitle, const char *title,
                                 const char *description, CStrBuf &reportFile) {
    if (layout == 0 || generator == 0)
        return setError(WK_INTERNAL_ERROR);
    CStrBuf file;
    if (!wk::makeTempFile(".qvr", file))
        return setError(WK_FILE_WRITE_FAILED);
    const ZPS_INFO *info = nullptr;
    if (int code = layer_.getZpsInfo(&info); code != WK_SUCCESS) {
        removeTemp(file);
        return setError(code);
    }
    auto &ct = TemplateGenBinding::instance();
    // The ZPS info is set on the generator before the template is generated; on any failure the
    // temporary file is deleted, and on success ownership of it moves to reportFile.
    CTStatus status = ct.CTSetZPSInfo(generator, info);
    if (status == CT_SUCCESS)
        status = ct.CTGenerateReportTemplate(generator, layout, xmlPath, databaseFolder, file.getText(),
                                             escapedTitle, title, description, 0);
    if (status != CT_SUCCESS) {
        removeTemp(file);
        return setTemplateError(generator, status);
    }
    reportFile.takeFrom(file);
    return WK_SUCCESS;
}

int CJobWorker::mergeReports(const char *xmlReportPath, const char *templatePath, const char *combinedTitle,
                             const char *localXmlReport, CStrBuf &mergedFile) {
    // A local XML report belongs to the caller, so fail never deletes it; only a downloaded copy
    // is removed.
    bool local = localXmlReport != nullptr && *localXmlReport != '\0';
    if (!local && (xmlReportPath == nullptr || *xmlReportPath == '\0'))
        return setError(WK_INTERNAL_ERROR);
    CStrBuf xmlFile, templateFile, outputFile;
    auto fail = [&](int code) {
        if (!local)
            removeTemp(xmlFile);
        removeTemp(templateFile);
        removeTemp(outputFile);
        return setError(code);
    };
    if (local) {
        xmlFile.assign(localXmlReport);
    } else {
        if (!wk::makeTempFile(".qvr", xmlFile))
            return fail(WK_FILE_WRITE_FAILED);
        if (int code = layer_.getFile(layer_.adminSession(), xmlReportPath, xmlFile.getText(), true);
            code != WK_SUCCESS)
            return fail(code);
    }
    // With no template, the XML report file itself becomes the merged file, unchanged.
    if (templatePath == nullptr || *templatePath == '\0') {
        mergedFile.takeFrom(xmlFile);
        return WK_SUCCESS;
    }
    if (!wk::makeTempFile(".qvr", templateFile))
        return fail(WK_FILE_WRITE_FAILED);
    if (int code = layer_.getFile(layer_.adminSession(), templatePath, templateFile.getText(), true);
        code != WK_SUCCESS)
        return fail(code);
    if (!wk::makeTempFile(".qvr", outputFile))
        return fail(WK_FILE_WRITE_FAILED);
    auto &km = MergerBinding::instance();
    KMHANDLE merger = 0;
    // fnKmFreeObject runs before the result is checked, so the merger object is freed on both the
    // success and failure paths.
    if (!km.fnKmGetObject(&merger) || merger == 0)
        return fail(WK_NO_MEMORY);
    const ZPS_INFO *info = nullptr;
    int code = layer_.getZpsInfo(&info);
    // If getZpsInfo fails, the merge is skipped and its error code is kept.
    if (code == WK_SUCCESS &&
        !km.fnKmCmbRpt(merger, templateFile.getText(), xmlFile.getText(), outputFile.getText(), combinedTitle,
                       nullptr, charset_.getText(), KM_MODE_SECTIONS, info)) {
        char text[1024] = {};
        km.fnKmGetError(merger, text, sizeof text);
        logErrorText(text);
        code = WK_MERGE_FAILED;
    }
    km.fnKmFreeObject(merger);
    if (code != WK_SUCCESS)
        return fail(code);
    if (!local)
        removeTemp(xmlFile);
    removeTemp(templateFile);
    mergedFile.takeFrom(outputFile);
    return WK_SUCCESS;
}

int CJobWorker::storeProtectedXml(const char *xmlPath, const char *repositoryFolder, CStrBuf &repositoryFile,
                                  CStrBuf &secondText) {
    repositoryFile.assign("");
    secondText.assign("");
    CStrBuf local, path, second, commitKey;
    if (!wk::makeTempFile(".sbx", local))
        return setError(WK_FILE_WRITE_FAILED);
    // A unique name is reserved with the empty file, then filled.
    int code = layer_.putFileUnique(local.getText(), repositoryFolder, "", ".sbx", path, second, commitKey);
    // reserved records whether a repository name exists, so the name is removed on failure only
    // when one was actually reserved.
    bool reserved = code == WK_SUCCESS;
    if (code == WK_SUCCESS)
        code = layer_.commitFile(commitKey.getText());
    // The key is built from the reserved repository path, so the name has to be reserved before
    // the protected file can be written.
    if (code == WK_SUCCESS) {
        unsigned char table[kProtectedKeySize], key[kProtectedKeySize];
        readProtectedKeyTable(table);
        buildProtectedKey(table, path.getText(), key);
        if (!writeProtectedFile(xmlPath, local.getText(), key))
            code = WK_FILE_WRITE_FAILED;
    }
    if (code == WK_SUCCESS)
        code = layer_.overwriteFile(local.getText(), path.getText());
    // The local temporary file is deleted whether or not the overwrite succeeded.
    removeTemp(local);
    if (code != WK_SUCCESS) {
        // No empty or partial copy is left behind in the repository.
        if (reserved && layer_.removeFile(path.getText()) != WK_SUCCESS)
            logPrint(1, "    Failed to remove encrypted XML file %s in File Repository\n", path.getText());
        return setError(code);
    }
    // Ownership of the repository path moves to repositoryFile, and runProcessXml removes that
    // file once the report run is over.
    repositoryFile.takeFrom(path);
    secondText.takeFrom(second);
    return WK_SUCCESS;
}

void CJobWorker::removeDatabase(const char *databaseFolder) { removeDirTree(databaseFolder); }
