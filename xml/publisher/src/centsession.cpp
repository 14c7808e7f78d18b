/*
 * Logs a CEntSession on to the enterprise server and wires up its parts. Both logon paths create
 * the session manager on first use, turn their text into BSTRs and log on. When a logon fails,
 * logonCause gets an errno value mapped from the HRESULT. On success, connectParts hands the new
 * session and lastError to the four parts in a fixed order. logonToken asks the logged-on session
 * for a token and copies it as ANSI text into the caller's buffer.
 */
#include "centsession.h"

#include "esruntime.h"

#include <cerrno>

namespace {

// The server's answer to a logon as an errno value: EACCES when it refused
// the user, a connection error when it could not be reached.
int causeOf(HRESULT hr) {
    // Any result not listed falls to EPROTO, including S_OK when Logon succeeded but returned no
    // session.
    if (hr == E_ACCESSDENIED)
        return EACCES;
    if (hr == HRESULT_FROM_WIN32(1722)) // RPC_S_SERVER_UNAVAILABLE
        return EHOSTUNREACH;
    if (hr == RPC_E_TIMEOUT)
        return ETIMEDOUT;
    if (hr == RPC_E_DISCONNECTED)
        return ECONNRESET;
    if (hr == E_INVALIDARG)
        return EINVAL;
    return EPROTO;
}

} // namespace

CEntSession::~CEntSession() {
    session.reset();
    manager.reset();
}

ESStatus CEntSession::ensureManager() {
    // The manager is created only once and reused by every later logon on this object.
    if (manager)
        return ES_SUCCESS;
    HRESULT hr = CoCreateInstance(ent::CLSID_SessionMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  ent::IID_IEntSessionMgr, reinterpret_cast<void **>(manager.put()));
    if (FAILED(hr) || !manager)
        return setError(lastError, ES_COM_FAILED);
    return ES_SUCCESS;
}

ESStatus CEntSession::connectParts() {
    // Each part is connected only if the one before it succeeded, so the first failure's status
    // and error text are what the caller gets.
    ESStatus status = currentUser.connect(session, lastError);
    if (status == ES_SUCCESS)
        status = userGroups.connect(session, lastError);
    if (status == ES_SUCCESS)
        status = objectStore.connect(session, lastError, &userGroups);
    if (status == ES_SUCCESS)
        status = fileRepository.connect(session, lastError);
    return status;
}

ESStatus CEntSession::logon(const char *user, const char *password, const char *server,
                            const char *authType) {
    if (ESStatus status = ensureManager(); status != ES_SUCCESS)
        return status;
    CBstr u(user), p(password), s(server), a(authType);
    // A conversion that fails is reported as out of memory before the server is contacted.
    if (!u.valid() || !p.valid() || !s.valid() || !a.valid())
        return setError(lastError, ES_OUT_OF_MEMORY);
    HRESULT hr = manager->Logon(u, p, s, a, session.put());
    if (FAILED(hr) || !session) {
        logonCause = causeOf(hr);
        return setError(lastError, ES_LOGON_FAILED, {user});
    }
    return connectParts();
}

ESStatus CEntSession::logonWithToken(const char *token) {
    if (ESStatus status = ensureManager(); status != ES_SUCCESS)
        return status;
    CBstr t(token);
    if (!t.valid())
        return setError(lastError, ES_OUT_OF_MEMORY);
    HRESULT hr = manager->LogonWithToken(t, session.put());
    if (FAILED(hr) || !session) {
        logonCause = causeOf(hr);
        return setError(lastError, ES_LOGON_FAILED, {""}); // the token never enters a message
    }
    return connectParts();
}

ESStatus CEntSession::logonToken(int32_t first, int32_t second, CStrBuf &token) {
    qk::com::ComPtr<ent::IEntLogonTokenMgr> tokens;
    if (FAILED(session->get_LogonTokenMgr(tokens.put())) || !tokens)
        return setError(lastError, ES_TOKEN_FAILED);
    // The token is created with an empty client name, and first and second are passed through
    // unchanged.
    CBstr client("");
    CBstrOut text;
    if (FAILED(tokens->CreateLogonToken(client, first, second, text.put())) || text.get() == nullptr)
        return setError(lastError, ES_TOKEN_FAILED);
    if (!token.assign(text.ansi().c_str()))
        return setError(lastError, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}
