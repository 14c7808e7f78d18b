/*
 * Adapts a logon's server handle to the session interface used by the SQL engine and the reading
 * code. Most methods forward to the bridge through the driver's binding, using the server's bridge
 * object. They turn bridge results into plain values and free each bridge allocation they receive
 * back. Two private adapters put the server's enumeration maps and the memo class behind the
 * engine's interfaces. Table lists and records are copied into engine records before the bridge's
 * copies are freed.
 */
#include "ckpserversession.h"

#include "ckpbridgewrapper.h"
#include "ckpdriver.h"
#include "ckpenummap.h"
#include "ckpmemo.h"
#include "ckptablerecords.h"
#include "physdbfilehandle.h"
#include "physdbserverhandle.h"

namespace {

// Answers the text of an enumeration value from a server map it does not own; null when the map
// lacks the value.
class EnumTexts : public CKPEnumTexts {
  public:
    explicit EnumTexts(const CKPEnumValueMap *map) : map_(map) {}
    const char *text(int32_t value) const override {
        const char *found = nullptr;
        return map_->find(value, found) ? found : nullptr;
    }

  private:
    const CKPEnumValueMap *map_;
};

// Memo store of a build, forwarding adds and fetches to a memo object that lives and dies with the
// store.
class MemoStore : public CKPMemoStore {
  public:
    bool add(const char *text, uint32_t length, uint32_t &outLength, uint32_t &outOffset) override {
        return memo_.add(text, length, outLength, outOffset);
    }
    bool fetch(char *buffer, uint32_t length, uint32_t offset, uint32_t &read) override {
        return memo_.fetch(buffer, length, offset, read);
    }

  private:
    CKPMemo memo_;
};

} // namespace

CKPServerSession::~CKPServerSession() = default;

bool CKPServerSession::localToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                  uint32_t second, int32_t &value) const {
    // True only when the bridge answers 200, with the converted value then in value.
    return getBridge().KBDateTimeLocalToUTC(server_->getBridgeObject(), year, month, day, hour, minute,
                                            second, &value) == 200;
}

// The host is the bridge's child on this machine, with this process's
// environment: its zone, read at logon, is the one it converts bounds with.
void CKPServerSession::utcToLocal(int64_t utc, int32_t &dayNumber, uint32_t &seconds) const {
    // The zone offset is looked up at the UTC instant itself, and the split is then redone on utc
    // minus that offset in whole seconds. For example, an offset of -3600000 milliseconds gives a
    // bias of -3600, so the second split is of utc plus 3600.
    CKPConverter::splitEpochSeconds(utc, dayNumber, seconds);
    const SDateTime at(SDate::fromDayNumber(dayNumber), STime::fromMilliseconds(int32_t(seconds) * 1000));
    int64_t bias = server_->getHostZone().offsetAt(at, true).getTotalMilliseconds() / 1000;
    CKPConverter::splitEpochSeconds(utc - bias, dayNumber, seconds);
}

int CKPServerSession::getCompanyCount() const { return server_->getCompanyCount(); }
int32_t CKPServerSession::getCompanyNumber(int index) const { return server_->getCompanyNumber(index); }
SAnsiString CKPServerSession::getCompanyName(int index) const { return server_->getCompanyName(index); }
const char *CKPServerSession::getLanguageCode() const { return server_->getUserLanguageCode().c_str(); }
const char *CKPServerSession::getLanguageName() const { return server_->getUserLanguageDesc().c_str(); }

const CKPConvertSettings &CKPServerSession::getConvertSettings() const {
    const CKPSettings &s = getSettings();
    // Rebuilt from the current settings on every call, so the returned reference shows the latest
    // values, but a later call overwrites what an earlier caller still holds.
    settings_ = {s.stringByteDefault, s.stringByteMaximum, s.stringByteEnumerate};
    return settings_;
}

uint32_t CKPServerSession::getTrimMode() const { return getSettings().stringTrimMode; }

KPResult CKPServerSession::getEnumTexts(const char *table, const char *field, const CKPEnumTexts *&out,
                                        char *errorText) {
    out = nullptr;
    CKPEnumValueMap *map = nullptr;
    SQLResult r = server_->getEnumValueMap(table, field, map, errorText);
    // On a failed lookup, or for a column with no map, out stays null and the server's result is
    // returned as it is.
    if (r != SQL_OK || !map)
        return r;
    // One adapter per map, created on first request and kept for the session's life, so repeated
    // calls for the same map hand out the same pointer.
    auto &texts = enumTexts_[map];
    if (!texts)
        texts = std::make_unique<EnumTexts>(map);
    out = texts.get();
    return KP_OK;
}

// The caller owns the returned store and must delete it.
CKPMemoStore *CKPServerSession::createMemoStore() { return new MemoStore; }

uint32_t CKPServerSession::beginQuery(uint32_t &query, const char *select, const char *from,
                                      const char *where, const char *orderBy, int32_t company) {
    KnQueryRecord record{select, from, where, orderBy, "", ""};
    return getBridge().KBBeginQuery(server_->getBridgeObject(), &query, &record, company);
}

uint32_t CKPServerSession::fetchQuery(uint32_t query) {
    return getBridge().KBFetchQuery(server_->getBridgeObject(), query);
}

uint32_t CKPServerSession::getFieldValues(uint32_t query, uint32_t &count, void **&values, uint32_t *&sizes) {
    return getBridge().KBGetFieldValues(server_->getBridgeObject(), query, &count, &values, &sizes,
                                        getTrimMode());
}

void CKPServerSession::freeFieldValues(uint32_t count, void **&values, uint32_t *&sizes) {
    getBridge().KBFreeFieldValues(count, &values, &sizes);
}

uint32_t CKPServerSession::endQuery(uint32_t query) {
    return getBridge().KBEndQuery(server_->getBridgeObject(), query);
}

uint32_t CKPServerSession::checkTablePermission(const char *table, int32_t company, bool &allowed) {
    // Starts at 0, so allowed ends false when the bridge writes no verdict.
    uint8_t verdict = 0;
    uint32_t status =
        getBridge().KBCheckTablePermissionBySession(server_->getBridgeObject(), table, company, &verdict);
    allowed = verdict != 0;
    return status;
}

uint32_t CKPServerSession::getTableDescription(const char *table, SAnsiString &description) {
    char *text = nullptr;
    uint32_t status = getBridge().KBGetTableDescription(server_->getBridgeObject(), table, &text);
    // description changes only on status 200, while the bridge's text is freed whenever one came
    // back.
    if (status == 200)
        description = text;
    if (text)
        getBridge().KBFreeTableDescription(text);
    return status;
}

uint32_t CKPServerSession::getTableLinkPaths(const char *first, const char *second, KbLinkPathInfo *&info) {
    info = nullptr;
    return getBridge().KBGetTableLinkPathInfo(server_->getBridgeObject(), first, second, &info);
}

void CKPServerSession::freeTableLinkPaths(KbLinkPathInfo *&info) {
    if (info)
        getBridge().KBFreeTableLinkPathInfo(&info);
    // Reset to null so a second release does nothing.
    info = nullptr;
}

uint32_t CKPServerSession::getMemoText(int32_t company, uint32_t textNumber, SAnsiString &text) {
    char *memo = nullptr;
    uint32_t status =
        getBridge().KBGetMemoText(server_->getBridgeObject(), company, textNumber, getTrimMode(), &memo);
    // The text is taken only on status 200; the bridge's copy is freed in every case.
    if (status == 200)
        text = memo;
    if (memo)
        getBridge().KBFreeMemoText(&memo);
    return status;
}

KPResult CKPServerSession::mapBridgeStatus(uint32_t status, char *errorText) {
    return mapStatus(status, server_->getBridgeObject(), errorText);
}

KPResult CKPServerSession::mapDriverStatus(KPResult status, char *errorText, const char *arg1,
                                           const char *arg2) {
    // Arguments select the formatted message with their texts put in; without any, the plain
    // status text is used.
    if (arg1 || arg2)
        return formatStatusText(status, errorText, arg1, arg2);
    return mapStatus(status, errorText);
}

bool CKPServerSession::loadText(uint32_t id, SAnsiString &text) {
    text = getResMgr().loadString(id);
    // An empty text, whether from a missing id or an unloaded library, counts as not found.
    return !text.isEmpty();
}

// Written through a %s format, so percent signs in the text are printed and not read as format
// codes.
void CKPServerSession::log(const char *text) { getLog().write("%s", text); }

KPResult CKPServerSession::fetchTableList(const char *const *patterns, uint32_t patternCount, char **names,
                                          char **descriptions, uint16_t *kinds, uint16_t capacity,
                                          uint32_t *count, char *errorText) {
    char **bridgeNames = nullptr, **bridgeDescriptions = nullptr;
    uint32_t bridgeCount = 0;
    // Only the first company's tables are listed, and the bridge is asked for descriptions only
    // when the caller gave an array for them.
    uint32_t status = getBridge().KBFetchTableList(
        server_->getBridgeObject(), &bridgeNames, &bridgeDescriptions, &bridgeCount,
        server_->getCompanyNumber(0), patterns, patternCount, descriptions ? 1 : 0);
    if (status != 200)
        return mapBridgeStatus(status, errorText);
    KPResult r = CKPTableRecords::copyTableList(bridgeNames, bridgeDescriptions, bridgeCount, names,
                                                descriptions, kinds, capacity, count);
    // The bridge's arrays are freed whether or not the copy succeeded.
    getBridge().KBFreeTableList(&bridgeNames, &bridgeDescriptions, bridgeCount);
    return r;
}

KPResult CKPServerSession::fetchTableRecord(const PhysDbFileHandle &table, SQLTableRecord **record,
                                            char *errorText) {
    // Resource texts passed to the record builder as its enumeration suffix, index suffix and
    // company texts; each is empty when the library is not loaded.
    SAnsiString enumSuffix = getResMgr().loadString(13311), indexSuffix = getResMgr().loadString(13312),
                company = getResMgr().loadString(13313);
    KbTableInfo *info = nullptr;
    uint32_t status =
        getBridge().KBFetchTableInfo(server_->getBridgeObject(), table.tableName.c_str(), &info, 1, 1);
    if (status != 200)
        return mapBridgeStatus(status, errorText);
    // The table's enumeration maps go to the server first, and if that fails no record is built.
    // The bridge info is freed in either case.
    KPResult r = server_->addEnumMaps(table.tableName.c_str(), info);
    if (r == KP_OK)
        r = CKPTableRecords::buildTableRecord(
            *info, table.effectiveAlias().c_str(), table.openArgument, table.dateTimeMode,
            getConvertSettings(), {enumSuffix.c_str(), indexSuffix.c_str(), company.c_str()}, record);
    getBridge().KBFreeTableInfo(&info);
    return r;
}
