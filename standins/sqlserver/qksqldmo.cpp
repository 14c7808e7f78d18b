// qksqldmo.so: the database server's management object, registered for its
// class id. Servers, logins and databases come from
// $QK_ROOT/sqlserver/servers.ini; each connection try is recorded in
// $QK_ROOT/sqlserver/connects.log (README.md). Passwords are never recorded.
#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/profile.h"
#include "qkwin/root.h"
#include "qkwin/sqldmo.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

namespace {

// A null BSTR, as a Windows login passes for login and password, becomes an empty string.
std::string narrow(BSTR text) { return text ? qk::toNarrow(CP_UTF8, std::u16string_view(text)) : ""; }

std::string serversFile() { return qk::stateDir("sqlserver") + "/servers.ini"; }

// A default that no real value is expected to hold marks a missing key, so present tells an absent
// key from one set to an empty value; both return an empty string, and values are cut to 1023
// bytes.
std::string setting(const std::string &section, const std::string &key, bool *present = nullptr) {
    char value[1024] = "";
    const char *missing = "\x01";
    GetPrivateProfileStringA(section.c_str(), key.c_str(), missing, value, sizeof value,
                             serversFile().c_str());
    if (present)
        *present = std::string(value) != missing;
    return std::string(value) == missing ? "" : value;
}

// Holds at most one connection: connected_ and server_ are set only by a successful Connect and
// connected_ is cleared by DisConnect; FindDatabase reads the database list of server_.
class CServer final : public qk::com::CountedObject<ISQLDMOServer> {
  public:
    CServer() : CountedObject(IID_ISQLDMOServer) {}

    // The timeout goes only into the connects.log line; a negative one is refused.
    HRESULT STDMETHODCALLTYPE SetLoginTimeout(LONG seconds) override {
        if (seconds < 0)
            return E_INVALIDARG;
        timeout_ = seconds;
        return S_OK;
    }
    // The login mode can change only while not connected.
    HRESULT STDMETHODCALLTYPE SetLoginSecure(VARIANT_BOOL secure) override {
        if (connected_)
            return SQLDMO_E_ALREADYCONNECTED;
        secure_ = secure != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Connect(BSTR server, BSTR login, BSTR password) override {
        if (connected_)
            return SQLDMO_E_ALREADYCONNECTED;
        std::string name = narrow(server), user = narrow(login);
        HRESULT hr = S_OK;
        char sections[4096] = "";
        // With a null section and key the call lists every section name as NUL-separated strings
        // ended by an empty one; names past 4096 bytes are lost.
        GetPrivateProfileStringA(nullptr, nullptr, "", sections, sizeof sections, serversFile().c_str());
        bool exists = false;
        // Names match without regard to case, so host\named finds the section [HOST\NAMED].
        for (const char *p = sections; *p; p += std::strlen(p) + 1)
            exists = exists || strcasecmp(p, name.c_str()) == 0;
        if (!exists) {
            hr = SQLDMO_E_SERVERNOTFOUND;
        } else if (secure_) {
            // A Windows login needs windows=1 for the server and checks no name or password.
            if (setting(name, "windows") != "1")
                hr = SQLDMO_E_LOGINFAILED;
        } else {
            // The key login.<user> must exist and equal the password exactly, so an absent key
            // fails even for an empty password.
            bool known = false;
            std::string stored = setting(name, "login." + user, &known);
            if (!known || stored != narrow(password))
                hr = SQLDMO_E_LOGINFAILED;
        }
        // The line shows the server name as the caller spelled it and the login mode, and is
        // written for failed tries too.
        std::ofstream(qk::stateDir("sqlserver") + "/connects.log", std::ios::app)
            << name << " " << (secure_ ? "windows" : "sql:" + user) << " timeout=" << timeout_ << " "
            << (hr == S_OK ? "ok" : "failed") << "\n";
        if (hr == S_OK) {
            connected_ = true;
            server_ = name;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE FindDatabase(BSTR name) override {
        if (!connected_)
            return SQLDMO_E_NOTCONNECTED;
        // The appended ; gives the last name an end like the others; names match without regard to
        // case.
        std::string list = setting(server_, "databases") + ";", wanted = narrow(name);
        for (size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1)
            if (strcasecmp(list.substr(at, end - at).c_str(), wanted.c_str()) == 0)
                return S_OK;
        return SQLDMO_E_NOTFOUND;
    }
    // Never fails, even when not connected, and keeps the timeout and login mode.
    HRESULT STDMETHODCALLTYPE DisConnect() override {
        connected_ = false;
        return S_OK;
    }

  private:
    // 60 seconds until SetLoginTimeout is called, as the log shows for a fresh object.
    LONG timeout_ = 60;
    bool secure_ = false;
    bool connected_ = false;
    std::string server_;
};

} // namespace

// Passes the one class id this library serves alongside the requested one; each object created is
// a new CServer.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                            LPVOID *ppv) {
    return qk::com::ClassFactory<qk::com::createObject<CServer>>::getClassObject(CLSID_SQLDMOServer, rclsid,
                                                                                 riid, ppv);
}
