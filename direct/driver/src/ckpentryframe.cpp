/*
 * Implements the engine's logon, logoff and catalogue entries. Capabilities are answered from the
 * settings, a logon connects a new server handle with or without the logon dialog, and the
 * database-name and join-option lists are built as separate allocations that the caller releases
 * with the matching free function.
 */
#include "ckpentryframe.h"

#include "ckpdriver.h"
#include "ckplogondialog.h"
#include "ckpprofiledialog.h"
#include "cwaitcursor.h"
#include "physdbserverhandle.h"

#include "qkwin/uihost.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

PhysDbServerHandle *session(SQLServerHandle server) { return reinterpret_cast<PhysDbServerHandle *>(server); }

SQLResult connectWaiting(PhysDbServerHandle &handle, char *errorText) {
    CWaitCursor wait;
    return handle.connect(errorText);
}

} // namespace

uint32_t capabilityAnswer(uint32_t capability) {
    const CKPSettings &settings = getSettings();
    switch (capability) {
    case 1:
    case 6:
    case 7:
    case 10:
    case 14:
        return 1;
    case 3:
    case 5:
    case 11:
    case 12:
    case 13:
    case 15:
        return 2;
    // Sorting and filtering answer 2 when the settings move them to the client and 1 otherwise;
    // any capability not listed answers 3.
    case 2:
        return settings.clientSideSorting ? 2 : 1;
    case 4:
    case 8:
    case 9:
        return settings.clientSideFiltering ? 2 : 1;
    default:
        return 3;
    }
}

uint16_t promptModeOf(uint16_t noPrompt, const SQLLogonOptions *options) {
    SQLLogonOptions local{};
    // The default comes from noPrompt: 0 gives mode 1, any other value mode 0. Only
    // min(options->size, sizeof local) bytes are copied, so a shorter options record overrides
    // just the fields it covers and keeps this default if it ends before promptMode.
    local.promptMode = noPrompt == 0 ? 1 : 0;
    if (options)
        std::memcpy(&local, options, std::min<size_t>(options->size, sizeof local));
    return local.promptMode;
}

SQLResult logOnServer(SQLLogonRecord *record, SQLServerHandle *server, const char *password,
                      uint16_t noPrompt, const SQLLogonOptions *options, char *errorText) {
    auto *handle = new (std::nothrow) PhysDbServerHandle;
    *server = reinterpret_cast<SQLServerHandle>(handle);
    if (!handle)
        return SQL_NO_MEMORY;
    // Every failure path deletes the handle and nulls *server, so the caller is never left with a
    // freed handle.
    auto fail = [&](SQLResult result) {
        delete handle;
        *server = nullptr;
        return result;
    };

    try {
        uint16_t mode = promptModeOf(noPrompt, options);
        CKPLogonInfo &info = handle->getLogonInfo();
        info.parse(*record, password);

        if (mode == 0) {
            SQLResult result = connectWaiting(*handle, errorText);
            // With a null or empty password, a failed silent connect reports SQL_EMPTY_PASSWORD
            // instead of the connect's own result.
            if (result != SQL_OK)
                return fail(password && *password ? result : static_cast<SQLResult>(SQL_EMPTY_PASSWORD));
            info.build(*record);
            return SQL_OK;
        }

        // The dialog's failures need a text even when the engine gave no
        // buffer.
        char localText[SQL_ERROR_TEXT_SIZE] = {};
        char *text = errorText ? errorText : localText;
        // Mode 1 tries the stored logon first, while any other mode besides 0 goes straight to the
        // dialog. Each failed connect shows its message and reopens the dialog, until a connect
        // succeeds or the dialog is cancelled.
        bool connected = mode == 1 && connectWaiting(*handle, text) == SQL_OK;
        while (!connected) {
            CKPLogonDialogData data;
            // The dialog edits a copy, so info changes only when the dialog ends with OK.
            data.info.assign(info);
            if (runLogonDialog(data) != IDOK)
                return fail(SQL_CANCELLED);
            info.assign(data.info);
            if (connectWaiting(*handle, text) == SQL_OK)
                break;
            qk::uiHost().messageBox(text, "", qk::BoxButtons::Ok);
        }
        info.build(*record);
        return SQL_OK;
    } catch (const std::bad_alloc &) {
        return fail(SQL_NO_MEMORY);
    } catch (...) {
        return fail(SQL_FAILED);
    }
}

void logOffServer(SQLServerHandle server) {
    if (PhysDbServerHandle *handle = session(server)) {
        handle->close();
        delete handle;
    }
}

SQLResult fetchDatabaseName(char **names, uint16_t *count) {
    *count = 0;
    SAnsiString name = getResMgr().loadString(13310);
    // An empty resource string is reported as out of memory.
    if (name.isEmpty())
        return SQL_NO_MEMORY;
    // The single name is a new[] copy that freeDatabaseName releases with delete[].
    char *copy = new (std::nothrow) char[name.length() + 1];
    if (!copy)
        return SQL_NO_MEMORY;
    std::memcpy(copy, name.c_str(), name.length() + 1);
    names[0] = copy;
    *count = 1;
    return SQL_OK;
}

void freeDatabaseName(char **names, uint16_t count) {
    for (uint16_t i = 0; i < count; i++) {
        delete[] names[i];
        names[i] = nullptr;
    }
}

SQLResult fetchJoinOptions(SQLJoinOptionRecord **options, uint16_t capacity, uint16_t *count) {
    struct JoinOption {
        uint16_t joinType;
        UINT textId;
    };
    static constexpr JoinOption kOptions[] = {
        {SQL_JOIN_EQUAL, 13320},      {SQL_JOIN_LOOKUP, 13326},    {SQL_JOIN_LOOKUP_REVERSE, 13327},
        {SQL_JOIN_GREATER, 13321},    {SQL_JOIN_LESS, 13322},      {SQL_JOIN_GREATER_EQUAL, 13323},
        {SQL_JOIN_LESS_EQUAL, 13324}, {SQL_JOIN_NOT_EQUAL, 13325},
    };
    // All capacity slots are nulled first, so slots past count stay null.
    for (uint16_t i = 0; i < capacity; i++)
        options[i] = nullptr;
    *count = 0;
    for (const JoinOption &option : kOptions) {
        if (*count >= capacity)
            break;
        auto *record = new (std::nothrow) SQLJoinOptionRecord{};
        if (!record) {
            // A failed allocation frees the records already made and reports none.
            freeJoinOptions(options, *count);
            *count = 0;
            return SQL_NO_MEMORY;
        }
        record->joinType = option.joinType;
        SAnsiString name = getResMgr().loadString(option.textId);
        // The record is zero-initialised, so a name cut to the field size minus one byte still
        // ends in a NUL.
        std::memcpy(record->name, name.c_str(), std::min(name.length(), sizeof record->name - 1));
        options[(*count)++] = record;
    }
    return SQL_OK;
}

void freeJoinOptions(SQLJoinOptionRecord **options, uint16_t count) {
    for (uint16_t i = 0; i < count; i++) {
        delete options[i];
        options[i] = nullptr;
    }
}

int showProfileDialog() {
    CKPProfileDialogData data;
    return runProfileDialog(data);
}
