/*
 * Converts the wide logon fields to ANSI strings held in members, so that the connector's record
 * can point into them while this converter lives.
 */
#include "clogonconverter.h"

#include "orbcompat.h"

bool CLogonConverter::convert(const KelmLogonInfo &info) {
    // Stops at the first failed conversion; the remaining fields keep their earlier values.
    if (!corbaWStringToAnsi(info.ver, ver) || !corbaWStringToAnsi(info.srv, srv) ||
        !corbaWStringToAnsi(info.kse, kse) || !corbaWStringToAnsi(info.usr, usr) ||
        !corbaWStringToAnsi(info.pwd, pwd) || !corbaWStringToAnsi(info.impName, impName) ||
        !corbaWStringToAnsi(info.dbpName, dbpName))
        return false;
    proto = info.proto;
    port = info.port;
    return true;
}

const KnLogonRecord &CLogonConverter::record() {
    // Must follow a successful convert; each call rebuilds the pointers from the current strings.
    m_record = {ver.c_str(),     srv.c_str(),     kse.c_str(), usr.c_str(), pwd.c_str(),
                impName.c_str(), dbpName.c_str(), proto,       port};
    return m_record;
}
