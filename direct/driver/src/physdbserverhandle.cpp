/*
 * Implements a logon session over the bridge. The connect method parses the company list, creates
 * the bridge object and logs on. It then reads the user's language and each company's name, and on
 * any failure it logs, maps the status and closes. The close method logs off, destroys the bridge
 * object and drops the companies and the language. Enumeration domains are cached by table and
 * field in m_enumMap, which only the destructor clears. On a cache miss, the whole table's
 * information is fetched, and every enumerated field of that table is entered.
 */
#include "physdbserverhandle.h"

#include "ckpbridgewrapper.h"
#include "ckpdriver.h"
#include "dafilehelpers.h"
#include "sstrtok.h"

#include <new>
#include <string>

namespace {

// A field name without its table qualifier and element suffix.
bool bareFieldName(const char *field, SAnsiString &bare) {
    SAnsiString unqualified;
    uint32_t element;
    // The element number is parsed but discarded; only the bare name is kept.
    return StripTableQualifier(field, unqualified) && SplitTableName(unqualified.c_str(), bare, element);
}

} // namespace

PhysDbServerHandle::~PhysDbServerHandle() {
    close();
    m_enumMap.clear();
}

SQLResult PhysDbServerHandle::connect(char *errorText) {
    SQLResult result = parseCompanyList(errorText);
    if (result != SQL_OK)
        return result;
    CKPBridgeWrapper &bridge = getBridge();
    // A problem with the host time zone is only logged, and the logon goes on.
    m_hostZone = STimeZone("");
    if (!m_hostZone.problem().isEmpty())
        getLog().write("%s", m_hostZone.problem().c_str());
    uint32_t status = bridge.KBCreateBridgeObject(&m_bridge);
    if (status != DS_OK) {
        // The close call also drops the companies that were just parsed.
        close();
        return mapStatus(status, errorText);
    }

    const CKPLogonInfo &info = m_logonInfo;
    KnLogonRecord logon{};
    // The logon record points into the strings of m_logonInfo, so these must stay unchanged until
    // KBLogonKelm returns.
    logon.ver = info.versionCode.c_str();
    logon.srv = info.server.c_str();
    logon.kse = info.softwareEnvironment.c_str();
    logon.usr = info.user.c_str();
    logon.pwd = info.password.c_str();
    logon.impName = info.impersonatedUser.c_str();
    logon.dbpName = info.databaseProfile.c_str();
    logon.proto = info.loginProtocol;
    logon.port = info.port;
    status = bridge.KBLogonKelm(m_bridge, &logon);

    if (status == DS_OK) {
        KnUserRecord userRecord{};
        status = bridge.KBGetUserProfile(m_bridge, &userRecord);
        // The user language is a single character, and a zero character gives an empty code.
        if (status == DS_OK)
            m_userLanguageCode =
                userRecord.userLang ? SAnsiString(SAnsiChar(userRecord.userLang)) : SAnsiString();
    }
    if (status == DS_OK) {
        const char *description = nullptr;
        status = bridge.KBGetUserLangDesc(m_bridge, &description);
        if (status == DS_OK)
            m_userLanguageDesc = description;
    }
    // Each company number is checked with the ERP, and the first refusal stops the loop and fails
    // the logon. The description is copied into the company's name before the bridge frees it.
    for (int i = 0; status == DS_OK && i < m_companies.GetSize(); i++) {
        char *description = nullptr;
        status = bridge.KBCheckCompNumAndGetDesc(m_bridge, m_companies[i]->number, &description);
        if (status == DS_OK) {
            m_companies[i]->name = description;
            bridge.KBFreeCompDesc(&description);
        }
    }
    if (status == DS_OK)
        return SQL_OK;
    // The failure is mapped and logged before close destroys the bridge object, because both read
    // the error from m_bridge.
    result = mapStatus(status, m_bridge, errorText);
    logLogonFailure(status, errorText);
    close();
    return result;
}

void PhysDbServerHandle::logLogonFailure(uint32_t status, const char *errorText) {
    KnErrorRecord record{};
    // If no error record can be read, a zeroed record is used, so no arguments are appended.
    if (getBridge().KBGetError(m_bridge, &record) != DS_OK)
        record = KnErrorRecord{};
    std::string texts;
    // For example, arguments "x", "" and "y" give " (x; y)": empty and null arguments are skipped.
    for (const char *arg : record.args)
        if (arg != nullptr && *arg != '\0')
            texts += (texts.empty() ? " (" : "; ") + std::string(arg);
    if (!texts.empty())
        texts += ")";
    getLog().write("ERP logon failed with status %u: %s%s", status, errorText ? errorText : "",
                   texts.c_str());
}

void PhysDbServerHandle::close() {
    if (m_bridge) {
        getBridge().KBLogoffKelm(m_bridge);
        getBridge().KBDestroyBridgeObject(&m_bridge);
        m_bridge = nullptr;
    }
    clearCompanies();
    m_userLanguageCode = SAnsiString();
    m_userLanguageDesc = SAnsiString();
}

void PhysDbServerHandle::clearCompanies() {
    for (CKPCompanyInfo *company : m_companies)
        delete company;
    m_companies.RemoveAll();
}

// Accepts only whole numbers from 0 to INT32_MAX, with no duplicates, and 0 cannot be mixed with
// other numbers. For example, "0" and "1,2" pass, "1,1" gives DS_COMPANY_LIST, and "0,1" gives
// DS_COMPANY_ZERO. A list that yields no company also fails with DS_COMPANY_LIST.
SQLResult PhysDbServerHandle::parseCompanyList(char *errorText) {
    clearCompanies();
    try {
        SStrTok tokens(m_logonInfo.companyList, ",");
        bool zero = false, other = false;
        while (!tokens.rest().isEmpty()) {
            SAnsiString token = tokens.next();
            long long number;
            if (!parseWholeNumber(token.c_str(), number) || number < 0 || number > INT32_MAX ||
                findCompany(static_cast<int32_t>(number)) >= 0) {
                clearCompanies();
                return mapStatus(DS_COMPANY_LIST, errorText);
            }
            (number == 0 ? zero : other) = true;
            // The check fires on whichever number completes the mix, whether the 0 comes first or
            // last.
            if (zero && other) {
                clearCompanies();
                return mapStatus(DS_COMPANY_ZERO, errorText);
            }
            auto *company = new CKPCompanyInfo;
            company->number = static_cast<int32_t>(number);
            try {
                m_companies.Add(company);
            } catch (...) {
                delete company;
                throw;
            }
        }
    } catch (const std::bad_alloc &) {
        clearCompanies();
        return SQL_NO_MEMORY;
    }
    if (m_companies.IsEmpty())
        return mapStatus(DS_COMPANY_LIST, errorText);
    return SQL_OK;
}

int PhysDbServerHandle::findCompany(int32_t number) const {
    for (int i = 0; i < m_companies.GetSize(); i++)
        if (m_companies[i]->number == number)
            return i;
    return -1;
}

int32_t PhysDbServerHandle::getCompanyNumber(int index) const {
    return index >= 0 && index < m_companies.GetSize() ? m_companies[index]->number : -1;
}

SAnsiString PhysDbServerHandle::getCompanyName(int index) const {
    return index >= 0 && index < m_companies.GetSize() ? m_companies[index]->name : SAnsiString();
}

SQLResult PhysDbServerHandle::getEnumValueMap(const char *table, const char *field, CKPEnumValueMap *&map,
                                              char *errorText) {
    map = nullptr;
    SAnsiString bare;
    try {
        // A field name that cannot be reduced is reported as a memory failure.
        if (!bareFieldName(field, bare))
            return SQL_NO_MEMORY;
    } catch (const std::bad_alloc &) {
        return SQL_NO_MEMORY;
    }
    if (m_enumMap.find(table, bare.c_str(), map))
        return SQL_OK;
    KbTableInfo *info = nullptr;
    // Only a cache miss reaches the bridge, and the table's information is freed whatever
    // addEnumMaps returns.
    uint32_t status = getBridge().KBFetchTableInfo(m_bridge, table, &info, 1, 1);
    if (status != DS_OK)
        return mapStatus(status, m_bridge, errorText);
    SQLResult result = addEnumMaps(table, info);
    getBridge().KBFreeTableInfo(&info);
    if (result != SQL_OK)
        return result;
    // The result of the second lookup is ignored. A field without constants leaves map null and
    // still gives SQL_OK.
    m_enumMap.find(table, bare.c_str(), map);
    return SQL_OK;
}

SQLResult PhysDbServerHandle::addEnumMaps(const char *table, const KbTableInfo *info) {
    if (!info)
        return SQL_OK;
    try {
        for (uint32_t i = 0; i < info->fieldCount; i++) {
            const KbFieldInfo &field = info->fields[i];
            if (field.enumCount == 0 || !field.enums)
                continue;
            SAnsiString name;
            if (!bareFieldName(field.name, name))
                return SQL_NO_MEMORY;
            CKPEnumValueMap *map;
            // Fields that are already cached are left alone, so a repeated call adds no
            // duplicates.
            if (!m_enumMap.find(table, name.c_str(), map) &&
                !m_enumMap.add(table, name.c_str(), field.enums, field.enumCount, map))
                return SQL_NO_MEMORY;
        }
    } catch (const std::bad_alloc &) {
        return SQL_NO_MEMORY;
    }
    return SQL_OK;
}
