/*
 * Logs the engine on to the XML driver, asking the user through a dialog when the logon strings
 * are not enough. logOnXmlServer parses the record into a new XmlConnection. Unless the no-dialog
 * flag is set, it runs runLogonDialog with the last server name and password prefilled, re-parses
 * what was typed and retries openXmlConnection until an open succeeds or the dialog ends another
 * way. The wait cursor shows while work runs, and the previous cursor while the dialog is up. A
 * successful connection is registered through addConnection, whose handle goes back to the engine.
 */
#include "xmllogondialog.h"

#include "xmlconnection.h"
#include "xmldriverhandles.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"

#include "qkwin/cursor.h"
#include "qkwin/uihost.h"

#include <cstring>
#include <new>

namespace {

// Control ids of the four edit fields in dialog resource 101.
constexpr int32_t kServerEdit = 1011, kUserEdit = 1012, kPasswordEdit = 1013, kDatabaseEdit = 1014;
constexpr size_t kDialogText = 255;

// The wait cursor while the logon works; the previous one back on every
// return.
class WaitCursor {
  public:
    // Captures the cursor being replaced, so the destructor restores it on every return of the
    // logon.
    WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    void show() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }
    void restore() { SetCursor(previous_); }

  private:
    HCURSOR previous_;
};

void copyText(char *field, const std::string &text) {
    // Cuts the text to 254 characters, so the text and its NUL fit the 255-byte fields of
    // LogonDialogData.
    size_t n = std::min(text.size(), kDialogText - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

int runLogonDialog(LogonDialogData &data) {
    const auto *table = static_cast<const qk::ResourceTable *>(driverResources());
    std::unique_ptr<qk::DialogModel> dialog =
        table ? qk::DialogModel::fromTable(*table, kLogonDialog) : nullptr;
    // -1 when the resource table or dialog 101 is missing; the logon treats this like Cancel.
    if (!dialog)
        return -1;
    struct Field {
        int32_t id;
        char *text;
    };
    const Field fields[] = {{kServerEdit, data.server},
                            {kUserEdit, data.user},
                            {kPasswordEdit, data.password},
                            {kDatabaseEdit, data.database}};
    // Recomputed on init, on each edit and on each command, so OK follows the server and database
    // fields as they are typed.
    auto enableOk = [](qk::DialogModel &m) {
        m.enable(IDOK, !m.text(kServerEdit).empty() && !m.text(kDatabaseEdit).empty());
    };
    dialog->onInit = [&](qk::DialogModel &m) {
        for (const Field &f : fields)
            m.setText(f.id, f.text);
        enableOk(m);
    };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) {
        for (const Field &f : fields)
            if (f.id == id)
                copyText(f.text, m.text(id));
        enableOk(m);
    };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) {
        enableOk(m);
        if (id == IDOK) {
            for (const Field &f : fields)
                copyText(f.text, m.text(f.id));
            m.end(IDOK);
        } else if (id == IDCANCEL) {
            m.end(IDCANCEL);
        }
    };
    return qk::uiHost().runDialog(*dialog);
}

SQLResult logOnXmlServer(SQLLogonRecord *info, SQLServerHandle *handle, char *password, uint16_t noDialog,
                         char *errorText) {
    driverLog("----- SQLLogOnSQLServerVer16\n");
    WaitCursor cursor;
    if (handle == nullptr)
        return SQL_FAILED;
    *handle = nullptr;
    // The nothrow new turns an allocation failure into SQL_NO_MEMORY instead of an exception
    // thrown into the engine.
    std::unique_ptr<XmlConnection> connection(new (std::nothrow) XmlConnection);
    if (!connection)
        return SQL_NO_MEMORY;
    connection->noDialog = noDialog;
    parseXmlLogon(connection->logon, info, password);
    // With no dialog allowed, the first open's result is returned as it is, and the record is not
    // written back.
    if (noDialog) {
        SQLResult r = openXmlConnection(*connection, errorText);
        if (r != SQL_OK)
            return r;
    } else {
        // An incomplete logon goes straight to the dialog without an open attempt.
        bool connected =
            isCompleteLogon(connection->logon) && openXmlConnection(*connection, errorText) == SQL_OK;
        while (!connected) {
            LogonDialogData data{};
            SQLLogonRecord shown{};
            char shownPassword[SQL_PASSWORD_SIZE] = {};
            // The dialog is prefilled from the written-back logon: server name and password only,
            // while user and database start empty.
            writeBackXmlLogon(connection->logon, &shown, shownPassword);
            std::memcpy(data.server, shown.serverName, sizeof data.server);
            std::memcpy(data.password, shownPassword, sizeof data.password);
            // The previous cursor shows while the user types; show() puts the wait cursor back
            // before the next open.
            cursor.restore();
            int end = runLogonDialog(data);
            // The password copies are wiped as soon as they are no longer needed, on the cancel
            // path as well.
            std::memset(shownPassword, 0, sizeof shownPassword);
            if (end != IDOK) {
                std::memset(&data, 0, sizeof data);
                return SQL_CANCELLED;
            }
            SQLLogonRecord typed{};
            std::memcpy(typed.serverName, data.server, sizeof typed.serverName);
            std::memcpy(typed.userName, data.user, sizeof typed.userName);
            std::memcpy(typed.databaseName, data.database, sizeof typed.databaseName);
            parseXmlLogon(connection->logon, &typed, data.password);
            std::memset(&data, 0, sizeof data);
            cursor.show();
            connection->resetDataSource();
            char ownText[SQL_ERROR_TEXT_SIZE] = {};
            // A local buffer is used when the engine gives none, so a failure text can still be
            // shown in the message box.
            char *text = errorText != nullptr ? errorText : ownText;
            text[0] = '\0';
            connected = openXmlConnection(*connection, text) == SQL_OK;
            if (!connected)
                qk::uiHost().messageBox(text, "", qk::BoxButtons::Ok);
        }
        // Only the dialog path writes the final logon back into the engine's record and password
        // buffer.
        writeBackXmlLogon(connection->logon, info, password);
    }
    *handle = addConnection(std::move(connection));
    if (*handle == nullptr && connection) {
        logoffXmlConnection(*connection, nullptr);
        return SQL_NO_MEMORY;
    }
    return SQL_OK;
}
