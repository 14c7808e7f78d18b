/*
 * Implements IKelmLink over the ORB interface. Each method wraps its work in call, which turns any
 * CORBA exception into KelmCallFailed. Texts cross as wide strings made by wide and read back by
 * ansi, and either one throws KelmTextFailed on a bad character. Out parameters are written only
 * when the host answers DS_OK, except in beginQuery, which hands back the id whatever the status.
 */
#include "corbkelmlink.h"

#include <cstring>

namespace {

// An interface string of a multibyte text; KelmTextFailed when it has an
// invalid character.
CORBA::WChar *wide(const char *text) {
    // A null text is sent as an empty string.
    CORBA::WChar *out = ansiToCorbaWString(text ? text : "");
    if (!out)
        throw KelmTextFailed();
    return out;
}

std::string ansi(const CORBA::WChar *text) {
    SAnsiString out;
    if (!corbaWStringToAnsi(text, out))
        throw KelmTextFailed();
    // The length is passed so the whole converted text is kept, even with embedded zero bytes.
    return std::string(out.c_str(), out.length());
}

void takeValue(const KelmValue &in, KelmRemoteValue &out) {
    out.size = in.kmSize;
    out.type = in.kmType;
    // The bytes copied follow the sequence's length, not kmSize, so a disagreement between them
    // survives here and is refused later by CBridgeValue::assign.
    out.octets.assign(in.kmValue.get_buffer(), in.kmValue.get_buffer() + in.kmValue.length());
}

// Runs one remote call; every ORB exception is a failed call.
template <class F> auto call(F &&f) -> decltype(f()) {
    // The return type follows the lambda's; KelmTextFailed and std::bad_alloc pass through
    // unchanged, and only ORB exceptions are converted.
    try {
        return f();
    } catch (const CORBA::Exception &) {
        throw KelmCallFailed();
    }
}

} // namespace

COrbKelmLink::~COrbKelmLink() {
    try {
        // A destructor must not throw, so any exception from release is dropped.
        CORBA::release(m_object);
    } catch (...) {
    }
}

uint32_t COrbKelmLink::getError(KelmRemoteError &error) {
    return call([&]() -> uint32_t {
        KelmError_var remote;
        KelmStatus status = m_object->getError(remote.out());
        // A DS_OK answer without a record is reported as DS_NOT_POSSIBLE.
        if (status != DS_OK || !remote.operator->())
            return status == DS_OK ? DS_NOT_POSSIBLE : status;
        error.status = remote->status;
        const CORBA::WChar *texts[5] = {remote->arg1, remote->arg2, remote->arg3, remote->arg4, remote->arg5};
        // If a text fails to convert, error.status is already set while later arguments keep their
        // earlier contents.
        for (int i = 0; i < 5; i++)
            error.args[i] = ansi(texts[i]);
        return DS_OK;
    });
}

uint32_t COrbKelmLink::login(const KnLogonRecord &logon, KelmRemoteUser &user) {
    return call([&]() -> uint32_t {
        KelmLogonInfo info;
        info.ver = wide(logon.ver);
        info.srv = wide(logon.srv);
        info.kse = wide(logon.kse);
        info.usr = wide(logon.usr);
        info.pwd = wide(logon.pwd);
        info.impName = wide(logon.impName);
        info.dbpName = wide(logon.dbpName);
        info.proto = logon.proto;
        info.port = logon.port;
        KelmUserInfo remote;
        // The output strings are preset so every string member holds a valid string when the call
        // is made.
        remote.packComb = wide("");
        remote.userName = wide("");
        remote.userLocale = wide("");
        remote.userZone = wide("");
        remote.userType = 0;
        remote.userLang = 0;
        KelmStatus status = m_object->loginKDB(info, remote);
        if (status != DS_OK)
            return status;
        user.packComb = ansi(remote.packComb);
        user.userName = ansi(remote.userName);
        user.userLocale = ansi(remote.userLocale);
        user.userZone = ansi(remote.userZone);
        user.userType = remote.userType;
        user.userLang = remote.userLang;
        return DS_OK;
    });
}

uint32_t COrbKelmLink::logout() {
    return call([&]() -> uint32_t { return m_object->logoutKDB(); });
}

uint32_t COrbKelmLink::beginQuery(uint32_t &remoteId, const KelmRemoteQuery &query, int32_t company) {
    return call([&]() -> uint32_t {
        KelmQuery remote;
        // The six query texts are taken by position: select, from, where, group by, order by, then
        // misc.
        remote.selectStr = wide(query.texts[0].c_str());
        remote.fromStr = wide(query.texts[1].c_str());
        remote.whereStr = wide(query.texts[2].c_str());
        remote.groupByStr = wide(query.texts[3].c_str());
        remote.orderByStr = wide(query.texts[4].c_str());
        remote.miscStr = wide(query.texts[5].c_str());
        KelmTransId id = 0;
        KelmStatus status = m_object->beginQuery(id, remote, company);
        // The id is copied back even when the status is a failure.
        remoteId = id;
        return status;
    });
}

uint32_t COrbKelmLink::fetchQuery(uint32_t remoteId) {
    return call([&]() -> uint32_t { return m_object->fetchQuery(remoteId); });
}

void COrbKelmLink::endQuery(uint32_t remoteId) {
    call([&] { m_object->endQuery(remoteId); });
}

uint32_t COrbKelmLink::getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element,
                                     uint16_t trim, KelmRemoteValue &value) {
    return call([&]() -> uint32_t {
        // The _var frees the converted name when the lambda ends.
        CORBA::WString_var field = wide(name.c_str());
        KelmValue remote;
        // Size and type start at zero in case the host leaves them unset.
        remote.kmSize = 0;
        remote.kmType = 0;
        KelmStatus status = m_object->getFieldValue(remoteId, field.in(), element, trim, remote);
        if (status == DS_OK)
            takeValue(remote, value);
        return status;
    });
}

uint32_t COrbKelmLink::getMemoText(int32_t company, uint32_t number, uint16_t trim, KelmRemoteValue &value) {
    return call([&]() -> uint32_t {
        KelmValue remote;
        remote.kmSize = 0;
        remote.kmType = 0;
        KelmStatus status = m_object->getMemoText(company, number, trim, remote);
        if (status == DS_OK)
            takeValue(remote, value);
        return status;
    });
}

uint32_t COrbKelmLink::getTableLinks(const std::string &from, const std::string &to,
                                     std::vector<KelmRemoteLink> &links) {
    return call([&]() -> uint32_t {
        CORBA::WString_var first = wide(from.c_str());
        CORBA::WString_var second = wide(to.c_str());
        KelmTableLinkList_var remote;
        KelmStatus status = m_object->getTableLinks(first.in(), second.in(), remote.out());
        if (status != DS_OK)
            return status;
        // The list is replaced only after the host answers DS_OK.
        links.clear();
        for (CORBA::ULong i = 0; i < remote->length(); i++)
            links.push_back({ansi(remote[i].fromField), ansi(remote[i].toField)});
        return DS_OK;
    });
}

uint32_t COrbKelmLink::dateTimeLocalToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                          uint32_t minute, uint32_t second, int32_t &utc) {
    return call([&]() -> uint32_t {
        CORBA::Long value = 0;
        KelmStatus status = m_object->dateTimeLocalToUTC(year, month, day, hour, minute, second, value);
        if (status == DS_OK)
            utc = value;
        return status;
    });
}

uint32_t COrbKelmLink::getKelmVersion(uint32_t &version) {
    return call([&]() -> uint32_t {
        CORBA::ULong value = 0;
        KelmStatus status = m_object->getKelmVersion(value);
        if (status == DS_OK)
            version = value;
        return status;
    });
}

void COrbKelmLink::terminate() {
    call([&] { m_object->terminate(); });
}
