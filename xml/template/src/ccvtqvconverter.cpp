/*
 * Builds one report file per generate call through the print engine. generate needs a logon record
 * set by setZPSInfo; prepare then takes or makes a layout handle and fills the logon texts;
 * openEngine loads and opens the engine once for the object's life; createJob makes a print job
 * over the layout's tables chained in order; the template creator lays out the sections and
 * objects; exportReport sets the disk export, selects the default printer and runs the job. finish
 * ends every generate, failed or not, and resets jobNumber, the layout handle and the paths so the
 * object can generate again. close runs finish before it closes and unloads the engine.
 */
#include "ccvtqvconverter.h"

#include "ccvtqvtemplatecreator.h"
#include "ctruntime.h"
#include "fileutil.h"
#include "layoutreaderbinding.h"
#include "pebinding.h"
#include "pxrecords.h"
#include "textutil.h"

#include "qkwin/print.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

LayoutReaderBinding &layout() { return LayoutReaderBinding::instance(); }

constexpr const char *kDriverFile = "qkxmlsource.dll";
constexpr const char *kFormatLibrary = "xpfqv.dll";
constexpr const char *kDestinationLibrary = "xpdfile.dll";
// The longest output path exportReport accepts; its buffer is one byte longer for the NUL.
constexpr size_t kMaxOutputPath = 259;

// Wipes a record that held a secret, in a way the compiler keeps.
void wipe(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- > 0)
        *v++ = 0;
}

} // namespace

// lastError starts as the no-error text, so lastErrorText has a text before any failure. kind goes
// to the logon, where it decides how fill checks the database.
CCvtQVConverter::CCvtQVConverter(char kind) : logon(kind) { tg::loadText(tg::kTextNoError, lastError); }

// The flags keep repeated calls cheap, so generate can call this every time: a loaded engine is
// not loaded again and an open one is not reopened. If opening fails, engineLoaded stays set, so
// the next call only retries the open.
CTStatus CCvtQVConverter::openEngine() {
    if (!engineLoaded) {
        if (!pe::loadPrintEngine())
            return CT_ENGINE_NOT_LOADED;
        engineLoaded = 1;
    }
    if (!engineOpen) {
        PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 0};
        if (!pe::PXOpenEngineEx(&options)) {
            setEngineError(0);
            return CT_ENGINE_ERROR;
        }
        engineOpen = 1;
    }
    return CT_SUCCESS;
}

void CCvtQVConverter::close() {
    // finish comes first because it closes the job and the converter's layout through engine and
    // layout calls, while the engine is still loaded.
    finish();
    if (engineOpen)
        pe::PXCloseEngine();
    engineOpen = 0;
    if (engineLoaded)
        pe::unloadPrintEngine();
    engineLoaded = 0;
}

std::string CCvtQVConverter::alias(int table) const {
    // For example, the prefix "KelmXML" and table 2 give "KelmXML2", the alias that createJob
    // gives table 2 and that reference uses in formulas.
    return std::string(logon.aliasPrefix.getText()) + std::to_string(table);
}

void CCvtQVConverter::setEngineError(int16_t job) {
    // The prefix text replaces any earlier error text. The engine's text for job follows it, or a
    // fixed failure text when the engine gives none.
    std::string text;
    tg::loadText(tg::kTextEnginePrefix, lastError);
    if (pe::engineErrorText(job, text))
        lastError.append(text.c_str());
    else
        tg::appendText(tg::kTextEngineFailed, lastError);
}

void CCvtQVConverter::setLayoutError(LAStatus code) {
    // Zero-filled, so a call that writes nothing still leaves an empty, terminated text to append.
    char text[512] = {};
    layout().LAGetErrorString(layoutHandle, code, text, sizeof text);
    tg::loadText(tg::kTextConverterPrefix, lastError);
    lastError.append(text);
}

CTStatus CCvtQVConverter::setZPSInfo(const ZPS_INFO *record) {
    // Cleared before the checks, so a rejected record also stops generate, which answers
    // CT_ZPS_NOT_SET until a record is accepted. The groupCount check also bounds the copy of the
    // group ids.
    zpsInfoSet = 0;
    if (record == nullptr || record->size != PX_ZPS_INFO_SIZE || record->groupCount > PX_ZPS_MAX_GROUPS) {
        tg::loadText(tg::kTextConverterPrefix, lastError);
        tg::appendText(tg::kTextZpsNotSet, lastError);
        return CT_ENGINE_ERROR;
    }
    // The engine gets a copy made field by field; the copy is wiped after.
    ZPS_INFO copy;
    // Zeroing first sends the unused tails of the text fields and the unused group slots to the
    // engine as zeros.
    std::memset(&copy, 0, sizeof copy);
    copy.size = PX_ZPS_INFO_SIZE;
    pe::putTextCut(copy.serverName, record->serverName);
    pe::putTextCut(copy.userName, record->userName);
    pe::putTextCut(copy.password, record->password);
    uint32_t count = record->groupCount;
    std::memcpy(copy.groupIds, record->groupIds, count * sizeof(uint32_t));
    copy.groupCount = count;
    copy.flags = record->flags;
    BOOL taken = pe::PXSetZPSInfo(&copy);
    // Wiped before the result is looked at, so the copy is cleared on failure as well.
    wipe(&copy, sizeof copy);
    if (!taken) {
        setEngineError(0);
        return CT_ENGINE_ERROR;
    }
    zpsInfoSet = 1;
    return CT_SUCCESS;
}

CTStatus CCvtQVConverter::generate(LAHANDLE givenLayout, const char *layoutFile, const char *database,
                                   const char *outputFile, const char *tableBase, const char *title,
                                   const char *comments, int32_t reservedValue) {
    // Without an accepted logon record nothing is prepared. This return happens before finish, so
    // state left by an earlier run is not touched.
    if (!zpsInfoSet)
        return CT_ZPS_NOT_SET;
    // Each step runs only when all the steps before it succeeded. For example, a CT_ENGINE_ERROR
    // from createJob skips the creator and the export, but finish below still closes the job and
    // any layout handle the object made.
    CTStatus status = prepare(givenLayout, database, tableBase);
    if (status == CT_SUCCESS) {
        // A null name becomes an empty path. CT_NO_MEMORY means one of the buffers could not grow.
        if (!layoutPath.assign(layoutFile != nullptr ? layoutFile : "") ||
            !reportPath.assign(outputFile != nullptr ? outputFile : ""))
            status = CT_NO_MEMORY;
        reserved = reservedValue;
    }
    if (status == CT_SUCCESS)
        status = openEngine();
    // A handle given by the caller is used as it stands. Only a handle made here, fresh from
    // LAInitConverter, must first extract the layout from layoutFile.
    if (status == CT_SUCCESS && ownsLayoutHandle) {
        LAStatus extracted = layout().LAExtractLayout(layoutHandle, layoutPath.getText());
        if (extracted != LA_SUCCESS) {
            setLayoutError(extracted);
            status = CT_LAYOUT_ERROR;
        }
    }
    if (status == CT_SUCCESS)
        status = createJob(title, comments);
    if (status == CT_SUCCESS) {
        CCvtQVTemplateCreator creator;
        status = creator.setUp(jobNumber, layoutHandle, reportPath.getText(), codePage, this);
        if (status == CT_SUCCESS)
            status = creator.build();
        if (status == CT_SUCCESS)
            portrait = creator.isPortrait();
    }
    if (status == CT_SUCCESS)
        status = exportReport();
    finish();
    return status;
}

CTStatus CCvtQVConverter::prepare(LAHANDLE givenLayout, const char *database, const char *tableBase) {
    // The per-run fields are reset first, so a failing run carries nothing over from the one
    // before.
    jobNumber = 0;
    reserved = 0;
    layoutPath.assign("");
    reportPath.assign("");
    portrait = 1;
    // Handle 0 means none was given: the converter makes and owns one. Because ownsLayoutHandle is
    // set at once, finish cleans the handle up even when a later step here fails.
    if (givenLayout != 0) {
        layoutHandle = givenLayout;
        ownsLayoutHandle = 0;
    } else {
        LAHANDLE own = 0;
        LAStatus made = layout().LAInitConverter(&own);
        if (made != LA_SUCCESS) {
            setLayoutError(made);
            return CT_LAYOUT_ERROR;
        }
        layoutHandle = own;
        ownsLayoutHandle = 1;
    }
    LA_USERINFO user;
    LAStatus got = layout().LAGetUserInfo(layoutHandle, &user);
    if (got != LA_SUCCESS) {
        setLayoutError(got);
        return CT_USER_INFO_FAILED;
    }
    // The code page comes from the locale in the user info and goes to the template creator.
    codePage = charsetToCodePage(user.locale);
    return logon.fill(database, tableBase);
}

CTStatus CCvtQVConverter::createJob(const char *title, const char *comments) {
    // A layout needs at least one table. Any logon text too long for its field gives
    // CT_SERVERINFO_OVERFLOW before a job exists.
    int32_t count = 0;
    if (layout().LAGetNumDBTable(layoutHandle, &count) != LA_SUCCESS || count < 1)
        return CT_INVALID_LAYOUT;
    auto server = pe::newRecord<PXServerInfo>();
    if (!pe::putText(server.dllName, kDriverFile) ||
        !pe::putText(server.serverName, logon.serverName.getText()) ||
        !pe::putText(server.databaseName, logon.databaseString.getText()) ||
        !pe::putText(server.userId, logon.userString.getText()) ||
        !pe::putText(server.password, logon.password.getText()) ||
        !pe::putText(server.extra, logon.extra1.getText()))
        return CT_SERVERINFO_OVERFLOW;
    std::vector<PXTableInfo> tables;
    try {
        tables.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return CT_NO_MEMORY;
    }
    // Table i is named from the base name and i. It must fit its field or the call answers
    // CT_TABLEINFO_OVERFLOW.
    for (int32_t i = 0; i < count; ++i) {
        CStrBuf name;
        if (logon.tableName(i, name) != CT_SUCCESS)
            return CT_NO_MEMORY;
        tables[i] = pe::newRecord<PXTableInfo>();
        tables[i].tableType = 1;
        if (!pe::putText(tables[i].tableName, name.getText()))
            return CT_TABLEINFO_OVERFLOW;
    }
    // The job is created over the first table only. The loop below adds the others.
    int16_t job = pe::PXCreatePrintJob(&server, tables.data(), 1, 0);
    if (!pe::validJob(job)) {
        setEngineError(0);
        return CT_ENGINE_ERROR;
    }
    // jobNumber is set as soon as the job exists, so every later failure still leaves finish to
    // close it.
    jobNumber = job;
    // The summary is written only when the title or the comments has text, and both of the
    // engine's answers must be true.
    if (!isBlank(title) || !isBlank(comments)) {
        BOOL got = FALSE, set = FALSE;
        pe::writeSummary(job, title, comments, &got, &set);
        if (!got || !set) {
            setEngineError(job);
            return CT_ENGINE_ERROR;
        }
    }
    // The tables chained one after the other.
    for (int32_t i = 0; i < count; ++i) {
        bool ok = true;
        // Each later table is added and linked from the one before it by index. With 3 tables the
        // links are 0 to 1 and 1 to 2, and every table, the first too, gets an alias from KelmXML0
        // to KelmXML2.
        if (i > 0) {
            auto link = pe::newRecord<PXTableLinkInfo>();
            link.sourceTableIndex = static_cast<int16_t>(i - 1);
            link.destinationTableIndex = static_cast<int16_t>(i);
            link.joinType = 4;
            link.lookupType = 1;
            link.partialMatch = -1;
            link.indexInUse = 1;
            link.enforceJoin = 1;
            ok = pe::PXAddDatabaseTable(job, &server, &tables[i]) && pe::PXSetDatabaseLinkInfo(job, &link);
        }
        if (!ok || !pe::PXSetNthTableAliasName(job, static_cast<int16_t>(i), alias(i).c_str())) {
            setEngineError(job);
            return CT_ENGINE_ERROR;
        }
    }
    return CT_SUCCESS;
}

CTStatus CCvtQVConverter::exportReport() {
    // A name the engine would cut is refused, not cut.
    if (reportPath.length() > kMaxOutputPath)
        return CT_EXPORTOPTIONS_OVERFLOW;
    // For example, a 259-character path fits with its NUL, and one of 260 characters was already
    // refused above.
    char file[kMaxOutputPath + 1];
    pe::putTextCut(file, reportPath.getText());
    PXDiskOptions disk{sizeof(PXDiskOptions), file};
    PXExportOptions options;
    std::memset(&options, 0, sizeof options);
    options.structSize = sizeof options;
    if (!pe::putText(options.formatDLLName, kFormatLibrary) ||
        !pe::putText(options.destinationDLLName, kDestinationLibrary))
        return CT_EXPORTOPTIONS_OVERFLOW;
    options.destinationOptions = &disk;
    // The export is only set up here. PXStartPrintJob below writes the file after the printer has
    // been chosen.
    if (!pe::PXExportTo(jobNumber, &options)) {
        setEngineError(jobNumber);
        return CT_ENGINE_ERROR;
    }
    choosePrinter(); // its failure only leaves its text
    if (!pe::PXStartPrintJob(jobNumber, TRUE)) {
        setEngineError(jobNumber);
        return CT_ENGINE_ERROR;
    }
    return CT_SUCCESS;
}

// Asks Windows for the default printer without a dialog and copies its device name while the
// DEVMODE is locked. It then reads the printer's PRINTER_INFO_2, sets the orientation there from
// portrait, and hands the driver, name, port and mode to the engine. Each Windows failure leaves
// its system text behind the converter prefix.
CTStatus CCvtQVConverter::choosePrinter() {
    auto windowsError = [this]() {
        char text[512];
        tg::loadText(tg::kTextConverterPrefix, lastError);
        lastError.append(getLastErrorText(text, sizeof text));
        return CT_WINDOWS_ERROR;
    };
    PRINTDLGA request;
    std::memset(&request, 0, sizeof request);
    request.lStructSize = sizeof request;
    request.Flags = PD_RETURNDEFAULT;
    if (!PrintDlgA(&request))
        return windowsError();
    // One byte longer than the field and zero-filled, so a device name that fills all
    // CCHDEVICENAME bytes still ends with a NUL.
    char name[CCHDEVICENAME + 1] = {};
    auto *mode = static_cast<DEVMODEA *>(GlobalLock(request.hDevMode));
    if (mode != nullptr) {
        std::memcpy(name, mode->dmDeviceName, CCHDEVICENAME);
        GlobalUnlock(request.hDevMode);
    }
    // Both global handles are freed before the lock result is checked, so they are freed on every
    // path once PrintDlgA has succeeded.
    GlobalFree(request.hDevMode);
    GlobalFree(request.hDevNames);
    if (mode == nullptr)
        return windowsError();

    HANDLE printer = nullptr;
    if (!OpenPrinterA(name, &printer, nullptr))
        return windowsError();
    CTStatus status = CT_SUCCESS;
    DWORD needed = 0;
    // This first call only asks for the size, so its failure is expected. The buffer gets at least
    // one byte so that data() is valid.
    GetPrinterA(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed > 0 ? needed : 1);
    if (needed == 0 || !GetPrinterA(printer, 2, buffer.data(), needed, &needed)) {
        status = windowsError();
    } else {
        auto *info = reinterpret_cast<PRINTER_INFO_2A *>(buffer.data());
        DEVMODEA *devMode = info->pDevMode;
        // The orientation is changed only when the mode says it supports one. Otherwise the call
        // answers CT_NO_ORIENTATION and no printer is selected.
        if (devMode == nullptr || (devMode->dmFields & DM_ORIENTATION) == 0) {
            status = CT_NO_ORIENTATION;
        } else {
            devMode->dmOrientation = portrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
            if (!pe::PXSelectPrinter(jobNumber, info->pDriverName, info->pPrinterName, info->pPortName,
                                     devMode)) {
                setEngineError(jobNumber);
                status = CT_ENGINE_ERROR;
            }
        }
    }
    // Reached on every path after OpenPrinterA succeeds.
    ClosePrinter(printer);
    return status;
}

void CCvtQVConverter::finish() {
    // Each release depends on its own flag or handle, so a second call, or a call with nothing
    // open, releases nothing again. A caller's layout handle is only forgotten, not cleaned up.
    if (jobNumber != 0) {
        pe::PXCloseDatabaseConnections(jobNumber);
        pe::PXClosePrintJob(jobNumber);
    }
    jobNumber = 0;
    if (ownsLayoutHandle && layoutHandle != 0)
        layout().LACleanUpConverter(layoutHandle);
    ownsLayoutHandle = 0;
    layoutHandle = 0;
    reserved = 0;
    layoutPath.assign("");
    reportPath.assign("");
}
