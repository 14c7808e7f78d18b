// A table's description from the data dictionary: its version, fields,
// domains, labels and enumeration constants, handed out as a KbTableInfo.
#include "cbridgequeryobject.h"
#include "dafilehelpers.h"
#include "kblookuptext.h"
#include "kbrecords.h"

#include <cstdlib>

namespace {

// Every table's info ends with this column, added by fetchTableInfo as a 4-byte integer field; the
// label text is used only when labels are asked for.
const char kCompanyColumn[] = "_compnr";
const char kCompanyLabel[] = "Company Number";

// Joins table and field into the column name the driver sees; a failed join is raised as
// std::bad_alloc rather than returned.
std::string qualify(const std::string &table, const std::string &field) {
    SAnsiString out;
    if (!QualifyColumnName(table.c_str(), field.c_str(), out))
        throw std::bad_alloc();
    return out.c_str();
}

// Name of one element of an array field, by its index from 0; failure is raised as std::bad_alloc.
std::string elementName(const std::string &name, uint32_t element) {
    SAnsiString out;
    if (!MakeCompanyTableName(out, name.c_str(), element))
        throw std::bad_alloc();
    return out.c_str();
}

// Value kind and size of a domain type.
void kindOf(int32_t domainType, int32_t length, uint8_t &kind, uint32_t &size) {
    // Several domain types share a kind; only string types 5 and 10 take their size from the
    // domain length, and an unlisted type gives kind 0 and size 0.
    switch (domainType) {
    case 0:
    case 1:
    case 2:
        kind = KN_VALUE_LONG;
        size = 4;
        break;
    case 3:
    case 4:
        kind = KN_VALUE_DOUBLE;
        size = 8;
        break;
    case 5:
    case 10:
        kind = KN_VALUE_STRING;
        size = static_cast<uint32_t>(length);
        break;
    case 6:
    case 7:
        kind = KN_VALUE_ENUM;
        size = 4;
        break;
    case 8:
        kind = KN_VALUE_DATE;
        size = 4;
        break;
    case 9:
        kind = KN_VALUE_TEXT_NUMBER;
        size = 4;
        break;
    case 11:
        kind = 10;
        size = 8;
        break;
    default:
        kind = 0;
        size = 0;
        break;
    }
}

// Maps the dictionary's alignment code to the driver's letter; every other code, including the 1
// fetchFieldDefs starts from, gives 0.
char alignOf(uint8_t code) {
    switch (code) {
    case 2:
        return 'l';
    case 3:
        return 'r';
    case 4:
        return 'c';
    default:
        return 0;
    }
}

} // namespace

uint32_t CBridgeQueryObject::findTableVersion(const std::string &table, std::string &version,
                                              std::string &release, std::string &customisation,
                                              int32_t &sequence) {
    // Cleared first because the callback never runs when no version defines the table, so these
    // are then the values the caller sees.
    version.clear();
    release.clear();
    customisation.clear();
    sequence = -1;
    std::string package, module, number;
    // The name splits into package, module and number, which together with each package version's
    // vers, rele and cust form the ttadv422 index key.
    kbSplitTableName(table, package, module, number);
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv422._index1={" +
                        kbQuoted(package) + "," + kbQuoted(module) + "," + kbQuoted(number) +
                        ",ttadv112.vers,ttadv112.rele,ttadv112.cust} AND ttadv422.comb=2";
    return runLookup("ttadv112.sequ,ttadv422.fdno,ttadv422.vers,ttadv422.rele,ttadv422.cust",
                     "ttadv112,ttadv422", where.c_str(), "ttadv112.sequ asc,ttadv422.fdno asc",
                     [&](uint32_t id, bool &stop) {
                         // Rows arrive by ascending sequence, so stopping after the first keeps
                         // the lowest one.
                         stop = true; // the lowest sequence number only
                         uint32_t s = readLong(id, "ttadv112.sequ", sequence);
                         if (s == DS_OK)
                             s = readString(id, "ttadv422.vers", version, KN_TRIM_NONE);
                         if (s == DS_OK)
                             s = readString(id, "ttadv422.rele", release, KN_TRIM_NONE);
                         if (s == DS_OK)
                             s = readString(id, "ttadv422.cust", customisation, KN_TRIM_NONE);
                         return s;
                     });
}

uint32_t CBridgeQueryObject::fetchFieldDefs(const std::string &table, CFieldDefList &fields) {
    // Fields come from the one table version findTableVersion picks; their domains are matched in
    // package versions whose sequence is at or above that version's.
    fields.clear();
    std::string version, release, customisation;
    int32_t sequence = -1;
    uint32_t status = findTableVersion(table, version, release, customisation, sequence);
    if (status != DS_OK)
        return status;
    std::string package, module, number;
    kbSplitTableName(table, package, module, number);
    std::string where = "ttadv422._index1={" + kbQuoted(package) + "," + kbQuoted(module) + "," +
                        kbQuoted(number) + "," + kbQuoted(version) + "," + kbQuoted(release) + "," +
                        kbQuoted(customisation) + "} AND ttadv422.comb=2 AND " +
                        kbVersionsWhere(m_profile.packComb, package) +
                        " AND ttadv112.sequ>=" + std::to_string(sequence) +
                        " AND ttadv400._index1={ttadv422.pacd,ttadv422.cdom,ttadv112.vers,ttadv112.rele,"
                        "ttadv112.cust}";
    // Rows are ordered by field number, then sequence, so each field's first row carries its
    // domain from the lowest qualifying sequence and later rows of that number are skipped. For
    // rows (fdno 1, sequ 3), (1, 5), (2, 3) two fields are made, from the first and third rows.
    int32_t previous = -1;
    return runLookup("ttadv112.sequ,ttadv422.fdno,ttadv422.fdnm,ttadv422.clab,ttadv422.dept,ttadv400.cpac,"
                     "ttadv400.cdom,ttadv400.type,ttadv400.leng,ttadv400.adju,ttadv400.diga,ttadv400.digb",
                     "ttadv112,ttadv422,ttadv400", where.c_str(), "ttadv422.fdno asc,ttadv112.sequ asc",
                     [&](uint32_t id, bool &) {
                         int32_t fieldNumber = 0;
                         uint32_t s = readLong(id, "ttadv422.fdno", fieldNumber);
                         if (s != DS_OK || fieldNumber == previous)
                             return s;
                         previous = fieldNumber;
                         // The field is appended before its columns are read, so a failing read
                         // leaves a partly filled entry at the end of the list.
                         CFieldDef *field = fields.append();
                         if (!field)
                             return setError(DS_NO_MEMORY);
                         std::string fieldName;
                         // Read through an int32_t and narrowed to its low byte below.
                         int32_t alignment = 1;
                         if ((s = readString(id, "ttadv422.fdnm", fieldName)) != DS_OK ||
                             (s = readString(id, "ttadv422.clab", field->labelCode)) != DS_OK ||
                             (s = readLong(id, "ttadv422.dept", field->elementCount)) != DS_OK ||
                             (s = readString(id, "ttadv400.cdom", field->domain)) != DS_OK ||
                             (s = readEnum(id, "ttadv400.type", field->domainType)) != DS_OK ||
                             (s = readLong(id, "ttadv400.leng", field->length)) != DS_OK ||
                             (s = readEnum(id, "ttadv400.adju", alignment)) != DS_OK ||
                             (s = readLong(id, "ttadv400.diga", field->digits)) != DS_OK ||
                             (s = readLong(id, "ttadv400.digb", field->secondDigits)) != DS_OK)
                             return s;
                         field->name = qualify(table, fieldName);
                         // Without a label code the qualified field name serves as one, so a later
                         // getLabelText searches for that name.
                         if (field->labelCode.empty())
                             field->labelCode = field->name;
                         // A depth of 0 means a single value, counted as one element.
                         if (field->elementCount == 0)
                             field->elementCount = 1;
                         field->alignment = static_cast<uint8_t>(alignment & 0xFF);
                         return static_cast<uint32_t>(DS_OK);
                     });
}

uint32_t CBridgeQueryObject::getLabelText(const std::string &label, std::string &text) {
    text.clear();
    std::string package, rest;
    // The label's first two characters name its package, whose versions decide which label row
    // applies.
    kbSplitCharacters(label, 2, package, rest);
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv140._index2={" +
                        kbQuoted(std::string(1, m_profile.userLang)) + "," + kbQuoted(package) +
                        ",ttadv112.vers,ttadv112.rele,ttadv112.cust," + kbQuoted(label) +
                        ",1} AND ttadv140.expi=2";
    CBridgeQuery query;
    // Ordered by sequence, then by descending length, and limited to one row, so the text comes
    // from the lowest sequence and within it the longest variant; with no row the text stays
    // empty.
    if (!query.setup("ttadv112.sequ,ttadv140.desc,ttadv140.leng", "ttadv112,ttadv140", where.c_str(), "",
                     "ttadv112.sequ asc,ttadv140.leng desc", "AS SET WITH 1 ROWS"))
        return setError(DS_NO_MEMORY);
    return runLookup(query, [&](uint32_t id, bool &stop) {
        stop = true;
        return readString(id, "ttadv140.desc", text);
    });
}

uint32_t CBridgeQueryObject::fetchFieldDefsWithLabels(const std::string &table, CFieldDefList &fields,
                                                      bool labels) {
    uint32_t status = fetchFieldDefs(table, fields);
    // Labels are fetched one field at a time and the first failing lookup ends the loop with its
    // status; without labels only the definitions are read.
    for (size_t i = 0; status == DS_OK && labels && i < fields.size(); i++)
        status = getLabelText(fields[i].labelCode, fields[i].labelText);
    return status;
}

uint32_t CBridgeQueryObject::countTableColumns(const std::string &table, bool expand, bool labels,
                                               CFieldDefList &fields, uint32_t &count) {
    count = 0;
    uint32_t status = fetchFieldDefsWithLabels(table, fields, labels);
    if (status != DS_OK)
        return status;
    // Fields whose depth is not positive add nothing; others add their depth when expanded and 1
    // otherwise. Depths 1 and 3 give 4 expanded columns or 2 plain ones.
    for (size_t i = 0; i < fields.size(); i++)
        if (fields[i].elementCount > 0)
            count += expand ? static_cast<uint32_t>(fields[i].elementCount) : 1;
    return DS_OK;
}

uint32_t CBridgeQueryObject::fetchEnumConstants(const std::string &package, const std::string &domainList,
                                                std::vector<std::string> &codes, CEnumDomainList &domains) {
    // domainList goes into IN (...) as given, so callers pass it already quoted and
    // comma-separated.
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv402._index1={" +
                        kbQuoted(std::string(1, m_profile.userLang)) +
                        ",ttadv112.cpac,ttadv112.vers,ttadv112.rele,ttadv112.cust} AND ttadv402.cdom IN (" +
                        domainList +
                        ") AND ttadv401._index1={ttadv402.cpac,ttadv402.cdom,ttadv402.vers,ttadv402.rele,"
                        "ttadv402.cust,ttadv402.ctnm}";
    // current starts null, so the first row of each call opens a new domain even when codes
    // already holds domains from an earlier call; codes and domains grow in step.
    CEnumDomain *current = nullptr;
    bool haveLast = false;
    int32_t last = 0;
    uint32_t status = runLookup(
        "ttadv112.sequ,ttadv402.cdom,ttadv401.cnst,ttadv402.edes", "ttadv112,ttadv401,ttadv402",
        where.c_str(), "ttadv402.cdom asc,ttadv112.sequ asc,ttadv401.cnst asc", [&](uint32_t id, bool &) {
            std::string code;
            uint32_t s = readString(id, "ttadv402.cdom", code);
            if (s != DS_OK)
                return s;
            // Rows come ordered by domain, so a code different from the last stored one begins the
            // next domain.
            if (!current || !kbSameText(code, codes.back())) {
                current = domains.append();
                if (!current)
                    return setError(DS_NO_MEMORY);
                codes.push_back(code);
                haveLast = false;
            }
            int32_t value = 0;
            if ((s = readLong(id, "ttadv401.cnst", value)) != DS_OK)
                return s;
            // A constant equal to the one just stored is skipped, so only its first row's text is
            // kept.
            if (haveLast && value == last)
                return s;
            last = value;
            haveLast = true;
            std::string text;
            if ((s = readString(id, "ttadv402.edes", text)) != DS_OK)
                return s;
            current->values.push_back(value);
            current->texts.push_back(text);
            return s;
        });
    if (status != DS_OK) {
        domains.clear();
        codes.clear();
    }
    return status;
}

namespace {

// The constants of an enumerated field's domain on its first entry; false when memory runs out.
bool copyEnums(KbFieldInfo &first, const CFieldDef &field, const std::vector<std::string> &codes,
               const CEnumDomainList &domains) {
    // Only the first domain whose code matches is used, so when both the table's package and the
    // common package supply it, the earlier lookup's copy wins; no match or an empty domain leaves
    // the entry's constants untouched.
    for (size_t d = 0; d < codes.size(); d++) {
        if (!kbSameText(codes[d], field.domain))
            continue;
        const CEnumDomain &domain = domains[d];
        uint32_t n = static_cast<uint32_t>(domain.values.size());
        if (!n)
            return true;
        // calloc zeroes the array and enumCount is set before the texts are copied, so after a
        // failed copy the constants not yet reached have null texts.
        first.enums = static_cast<KbEnumConst *>(std::calloc(n, sizeof(KbEnumConst)));
        if (!first.enums)
            return false;
        first.enumCount = n;
        for (uint32_t c = 0; c < n; c++) {
            first.enums[c].value = domain.values[c];
            if (!(first.enums[c].text = kbCopyText(domain.texts[c].c_str())))
                return false;
        }
        return true;
    }
    return true;
}

// Fills the counted entries of the table's fields (one per element when expanded); false when memory
// runs out, or with overflow set when the fields need more entries than were counted.
bool fillEntries(KbTableInfo &made, const CFieldDefList &fields, bool expand, bool labels,
                 const std::vector<std::string> &codes, const CEnumDomainList &domains, bool &overflow) {
    // next is the index of the current field's first entry in made.fields; the check also catches
    // unsigned wrap-around of next + entries.
    uint32_t next = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        const CFieldDef &field = fields[i];
        // Only an expanded field whose depth is not 1 gets element names, and a depth above 1 then
        // gives one entry per element. With depth 3, entries 0, 1 and 2 carry elementName(name,
        // e), and entries 1 and 2 point firstElement at entry 0.
        bool elements = expand && field.elementCount != 1;
        uint32_t entries = elements && field.elementCount > 1 ? static_cast<uint32_t>(field.elementCount) : 1;
        if (next + entries > made.fieldCount || next + entries < next) {
            overflow = true;
            return false;
        }
        KbFieldInfo &first = made.fields[next];
        for (uint32_t e = 0; e < entries; e++) {
            KbFieldInfo &entry = made.fields[next + e];
            kindOf(field.domainType, field.length, entry.kind, entry.size);
            entry.digits = field.digits;
            entry.align = alignOf(field.alignment);
            entry.elementCount = field.elementCount;
            entry.elementIndex = e;
            entry.firstElement = e ? &first : nullptr;
            entry.name = kbCopyText((elements ? elementName(field.name, e) : field.name).c_str());
            if (!entry.name)
                return false;
            // Only the first entry of a field carries its label.
            if (e == 0 && labels && !(entry.label = kbCopyText(field.labelText.c_str())))
                return false;
        }
        // Enumeration constants go on the first entry only, and only when the domain type maps to
        // KN_VALUE_ENUM.
        if (first.kind == KN_VALUE_ENUM && !copyEnums(first, field, codes, domains))
            return false;
        next += entries;
    }
    return true;
}

} // namespace

uint32_t CBridgeQueryObject::fetchTableEnums(const std::string &table, const CFieldDefList &fields,
                                             std::vector<std::string> &codes, CEnumDomainList &domains) {
    std::string domainList;
    size_t enumFields = 0;
    // Collects the domains of fields whose domain type is 7 or 8 into a quoted list; enumFields
    // counts those fields, not distinct domains.
    for (size_t i = 0; i < fields.size(); i++)
        if (fields[i].domainType == 7 || fields[i].domainType == 8) {
            if (!domainList.empty())
                domainList += ',';
            domainList += kbQuoted(fields[i].domain);
            enumFields++;
        }
    if (domainList.empty())
        return DS_OK;
    // The table's own package first, the common package for domains it does not define.
    std::string package, rest;
    kbSplitCharacters(table, 2, package, rest);
    uint32_t status = fetchEnumConstants(package, domainList, codes, domains);
    // The common package tc is searched only when fewer domains than enumerated fields were found
    // and the table is not itself in tc; its domains are appended after the package's own.
    if (status == DS_OK && codes.size() < enumFields && !kbSameText(package, "tc"))
        status = fetchEnumConstants("tc", domainList, codes, domains);
    return status;
}

uint32_t CBridgeQueryObject::fetchTableInfo(const std::string &table, KbTableInfo *&info, bool expand,
                                            bool labels) {
    // info stays null unless the whole build succeeds.
    info = nullptr;
    CFieldDefList fields;
    uint32_t count = 0;
    uint32_t status = countTableColumns(table, expand, labels, fields, count);
    if (status != DS_OK)
        return status;
    // The company column is appended after counting, so count is raised by one for it here; with
    // domain type 2 it becomes a 4-byte KN_VALUE_LONG entry in the last slot.
    CFieldDef *company = fields.append();
    if (!company)
        return setError(DS_NO_MEMORY);
    company->name = qualify(table, kCompanyColumn);
    company->domainType = 2;
    company->length = 4;
    if (labels)
        company->labelText = kCompanyLabel;
    count++;

    std::vector<std::string> codes;
    CEnumDomainList domains;
    // Constants are gathered before any memory for the result is taken, so a failed lookup needs
    // nothing released.
    if ((status = fetchTableEnums(table, fields, codes, domains)) != DS_OK)
        return status;

    // calloc zeroes both blocks, so every pointer fillEntries does not set stays null.
    KbTableInfo *made = static_cast<KbTableInfo *>(std::calloc(1, sizeof(KbTableInfo)));
    if (made)
        made->fields = static_cast<KbFieldInfo *>(std::calloc(count, sizeof(KbFieldInfo)));
    if (!made || !made->fields) {
        std::free(made);
        return setError(DS_NO_MEMORY);
    }
    made->fieldCount = count;
    bool overflow = false;
    bool built = false;
    // Names that cannot be built raise std::bad_alloc inside fillEntries; it is caught here so the
    // half-built info is released like any other failure.
    try {
        built = fillEntries(*made, fields, expand, labels, codes, domains, overflow);
    } catch (const std::bad_alloc &) {
    }
    if (!built) {
        freeTableInfo(&made);
        // More entries than were counted is reported as DS_LINK with the table name, every other
        // failure as DS_NO_MEMORY.
        return overflow ? setError(DS_LINK, table.c_str()) : setError(DS_NO_MEMORY);
    }
    info = made;
    return DS_OK;
}
