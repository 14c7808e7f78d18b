// A job portal for the integration library's tests, built as qkjobportal.so
// in a folder of its own. Every call appends a line to
// $QK_ROOT/portal-calls.txt: the entry's name and its arguments, texts
// quoted, NULL as null, sizes as numbers. Answers come from
// $QK_ROOT/portal-answers.txt, lines "NAME STATUS [TEXT]" (the last line of a
// name counts); without one an entry answers 2000 with its default text:
//   KGProcessXML     "101,202"
//   KGDistributeURL  "http://web1/viewer/view.csp?id=202"
//   KGTestConvert    "converted" (its error text)
//   KGListTemplates  "Standard|Wide" (the titles, split at '|')
// KGGetErrorString answers "text of <code>".
#include "kgapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Serializes appends to portal-calls.txt, so that calls made at once from several threads each
// write whole lines; reading the answers is not locked.
std::mutex callsLock;

// Without QK_ROOT both the calls file and the answers file are taken relative to the current
// directory.
std::string root() {
    const char *r = std::getenv("QK_ROOT");
    return r ? r : ".";
}

// A null pointer gives the bare word null and an empty text gives "", so a test can tell them
// apart; quotes inside the text are not escaped.
std::string quoted(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// Opens the file again for each line in append mode, so a test may delete it between looks and the
// next call creates it anew.
void record(const std::string &line) {
    std::lock_guard<std::mutex> lock(callsLock);
    std::ofstream(root() + "/portal-calls.txt", std::ios::app) << line << "\n";
}

struct Answer {
    PortalStatus status = KG_SUCCESS;
    std::string text;
};

// Rereads the answers file on every call. Each line whose name matches replaces the earlier one,
// so the last one wins: "KGProcessXML 3210" followed by "KGProcessXML 2000 7,8" gives status 2000
// and text "7,8". A missing file or a line without a numeric status leaves the default.
Answer answer(const char *name, const char *text) {
    Answer a{KG_SUCCESS, text};
    std::ifstream in(root() + "/portal-answers.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string entry;
        unsigned status = 0;
        if (fields >> entry >> status && entry == name) {
            a.status = static_cast<PortalStatus>(status);
            std::getline(fields >> std::ws, a.text);
        }
    }
    return a;
}

// snprintf truncates to size-1 characters and always ends the text with a NUL: with size 4,
// "101,202" becomes "101". A null buffer or a size of 0 writes nothing.
void copy(const std::string &text, char *buffer, uint16_t size) {
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", text.c_str());
}

} // namespace

// For example, code 3210 gives "text of 3210", which the tests expect as a reply's second element.
KGAPI void KGGetErrorString(PortalStatus code, char *buffer, uint16_t size) {
    copy("text of " + std::to_string(code), buffer, size);
}

KGAPI PortalStatus KGProcessXML(const char *xmlPath, const char *templateTitle, const char *userName,
                                const char *printerName, char *result, uint16_t resultSize) {
    record("KGProcessXML " + quoted(xmlPath) + " " + quoted(templateTitle) + " " + quoted(userName) + " " +
           quoted(printerName) + " " + std::to_string(resultSize));
    Answer a = answer("KGProcessXML", "101,202");
    // A failing status leaves an empty result, so the caller reads no identifiers left over from
    // before.
    copy(a.status == KG_SUCCESS ? a.text : "", result, resultSize);
    return a.status;
}

KGAPI PortalStatus KGDistributeURL(const char *result, const char *userName, const char *password,
                                   const char *viewerKind, char *url, uint16_t urlSize) {
    record("KGDistributeURL " + quoted(result) + " " + quoted(userName) + " " + quoted(password) + " " +
           quoted(viewerKind) + " " + std::to_string(urlSize));
    Answer a = answer("KGDistributeURL", "http://web1/viewer/view.csp?id=202");
    copy(a.status == KG_SUCCESS ? a.text : "", url, urlSize);
    return a.status;
}

KGAPI PortalStatus KGTestConvert(const char *xmlPath, const char *templateTitle, uint8_t keep,
                                 char *reportPath, uint16_t reportPathSize, char *databasePath,
                                 uint16_t databasePathSize, char *errorText, uint16_t errorTextSize) {
    record("KGTestConvert " + quoted(xmlPath) + " " + quoted(templateTitle) + " " + std::to_string(keep) +
           " " + std::to_string(reportPathSize) + " " + std::to_string(databasePathSize) + " " +
           std::to_string(errorTextSize));
    // The answer's text goes to errorText whatever the status, while both output paths are always
    // emptied.
    Answer a = answer("KGTestConvert", "converted");
    copy("", reportPath, reportPathSize);
    copy("", databasePath, databasePathSize);
    copy(a.text, errorText, errorTextSize);
    return a.status;
}

// The outputs are reset before the status is checked, so a failure leaves nothing that the caller
// must free.
KGAPI PortalStatus KGListTemplates(char ***titles, uint16_t *count) {
    record("KGListTemplates");
    Answer a = answer("KGListTemplates", "Standard|Wide");
    *titles = nullptr;
    *count = 0;
    if (a.status != KG_SUCCESS)
        return a.status;
    std::vector<std::string> names;
    std::istringstream split(a.text);
    // "Standard|Wide" gives two names; an empty text gives none, and then the count is 0.
    for (std::string name; std::getline(split, name, '|');)
        names.push_back(name);
    *titles = static_cast<char **>(std::calloc(names.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < names.size(); ++i)
        (*titles)[i] = strdup(names[i].c_str());
    *count = static_cast<uint16_t>(names.size());
    return KG_SUCCESS;
}

KGAPI void KGFreeTemplates(char **titles, uint16_t count) {
    // The count is recorded even when titles is null, so a test sees each free that was asked for.
    record("KGFreeTemplates " + std::to_string(count));
    if (!titles)
        return;
    for (uint16_t i = 0; i < count; ++i)
        std::free(titles[i]);
    std::free(titles);
}

KGAPI PortalStatus KGAddTemplate(const char *title, const char *description, const char *reportPath,
                                 uint8_t replace) {
    record("KGAddTemplate " + quoted(title) + " " + quoted(description) + " " + quoted(reportPath) + " " +
           std::to_string(replace));
    // Succeeds unless an answers line names this entry.
    return answer("KGAddTemplate", "").status;
}

KGAPI PortalStatus KGReleaseURL(PortalWorkerHandle handle) {
    // Records the handle as a number, then fails whatever the answers file says.
    record("KGReleaseURL " + std::to_string(handle));
    // As the portal: no handle is known here.
    return KG_BAD_ARGUMENTS;
}

KGAPI PortalStatus KGAddUser(const char *userName, const char *password) {
    record("KGAddUser " + quoted(userName) + " " + quoted(password));
    return answer("KGAddUser", "").status;
}

KGAPI PortalStatus KGChangePassword(const char *logonUser, const char *logonPassword, const char *targetUser,
                                    const char *newPassword) {
    // Records all four arguments in order, so a test can see which user logged on and which one
    // was changed.
    record("KGChangePassword " + quoted(logonUser) + " " + quoted(logonPassword) + " " + quoted(targetUser) +
           " " + quoted(newPassword));
    return answer("KGChangePassword", "").status;
}
