// The database server's management object: a server object that logs in to a
// server by name with a login time-out, SQL or Windows authentication, and
// looks a database up by name. In-process class (qk::com, CoCreateInstance).
#pragma once

#include "qkwin/com.h"

inline constexpr CLSID CLSID_SQLDMOServer = qk::com::guid("10020200-E260-11CF-AE68-00AA004A34D5");
inline constexpr IID IID_ISQLDMOServer = qk::com::guid("10020205-E260-11CF-AE68-00AA004A34D5");

// Results besides S_OK.
#define SQLDMO_E_NOTCONNECTED QK_HRESULT(0x80045001u)
#define SQLDMO_E_SERVERNOTFOUND QK_HRESULT(0x80044817u)
#define SQLDMO_E_LOGINFAILED QK_HRESULT(0x80044818u)
#define SQLDMO_E_ALREADYCONNECTED QK_HRESULT(0x80045005u)
#define SQLDMO_E_NOTFOUND QK_HRESULT(0x80045510u)

struct ISQLDMOServer : IUnknown {
    // Seconds; negative is E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetLoginTimeout(LONG seconds) = 0;
    // VARIANT_TRUE: Windows authentication (the installing account); else
    // SQL Server authentication with the login and password of Connect.
    virtual HRESULT STDMETHODCALLTYPE SetLoginSecure(VARIANT_BOOL secure) = 0;
    virtual HRESULT STDMETHODCALLTYPE Connect(BSTR server, BSTR login, BSTR password) = 0;
    // S_OK when the connected server holds the database (name without case).
    virtual HRESULT STDMETHODCALLTYPE FindDatabase(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisConnect() = 0;

  protected:
    ~ISQLDMOServer() = default;
};
