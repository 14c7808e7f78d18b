/*
 * Turns a layout XML file into a model and a database field list. extractLayout parses the file
 * into model_, shortens long names with CColumnNames, then fills dbFields_ and its name index
 * dbIndex_, whose values are positions in dbFields_. A failure clears all three, so a converter
 * holds a full result or none. statusText gives each status code a text, falling back to the
 * converter's last error.
 */
#include "layconverter.h"

#include "columnnames.h"
#include "dispformat.h"
#include "laruntime.h"
#include "layparser.h"
#include "resdll.h"
#include "textutil.h"
#include "xmldom.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lay {

CLayConverter::CLayConverter() = default;

CLayConverter::~CLayConverter() { clear(); }

void CLayConverter::clear() {
    model_.clear();
    dbFields_.deleteAll();
    dbIndex_.clear();
}

// Text 21000 prefixes every message; lastError_ is only replaced when the append succeeds,
// otherwise the previous message stays.
void CLayConverter::setLastError(unsigned textId, const char *a1, const char *a2, const char *a3) {
    CStrBuf message;
    loadModuleStringTo(textId, message);
    message.formatArgs3(message.getText(), a1, a2, a3);
    CStrBuf text;
    loadModuleStringTo(21000, text);
    if (text.append(message.getText()))
        lastError_.takeFrom(text);
}

LAStatus CLayConverter::extractLayout(const char *path) {
    // Clearing first means a second call on the same converter never mixes an old model with the
    // new one.
    clear();
    if (path == nullptr || *path == 0)
        return LA_INVALID_XML;
    LAStatus status;
    try {
        CLayParser parser(this);
        status = parser.open(path);
        if (status == LA_SUCCESS)
            status = parser.parse(model_);
        parser.close();
        // Names are shortened before the field list is built, because buildDbFields stores the
        // names as they are at that point.
        if (status == LA_SUCCESS) {
            assignColumnNames();
            status = buildDbFields();
        }
    } catch (const std::bad_alloc &) {
        status = LA_NO_MEMORY;
    }
    if (status != LA_SUCCESS)
        clear();
    return status;
}

LAStatus CLayConverter::readReportHead(const char *path, std::string &id, std::string &date,
                                       std::string &desc) {
    if (path == nullptr || *path == 0)
        return LA_INVALID_XML;
    CLayParser parser(this);
    LAStatus status = parser.open(path);
    if (status == LA_SUCCESS)
        status = parser.parseHeadOnly(id, date, desc);
    parser.close();
    return status;
}

int CLayConverter::findDbField(const char *name) const {
    // A null name is looked up as the empty name, which addDbField never stores, so it gives -1.
    ++dbFieldComparisons_;
    auto found = dbIndex_.find(name != nullptr ? name : "");
    return found != dbIndex_.end() ? found->second : -1;
}

void CLayConverter::assignColumnNames() {
    CColumnNames names(static_cast<unsigned>(xmlCodePage()));
    auto eachName = [this](auto &&fn) {
        for (int s = 0; s < model_.sectionCount(); ++s) {
            CLaySection *sec = model_.section(s);
            fn(sec->markerField);
            fn(sec->groupField);
        }
        for (int s = 0; s < model_.sectionCount(); ++s) {
            CLaySection *sec = model_.section(s);
            for (int l = 0; l < sec->lines.count(); ++l) {
                CLayLine *line = sec->line(l);
                for (int f = 0; f < line->fields.count(); ++f) {
                    CLayField *field = line->field(f);
                    fn(field->dbName);
                    fn(field->printValueName);
                    fn(field->dupKeyField);
                }
            }
        }
        fn(model_.rpt.sortKey);
    };
    // Both passes walk the same names in the same order: all short names are reserved first so no
    // shortened name can take one of them, then each long name gets one column name, reused
    // wherever it occurs.
    eachName([&names](std::string &n) { names.reserve(n); });
    eachName([&names](std::string &n) { names.map(n); });
}

LAStatus CLayConverter::addDbField(const std::string &name, int letter, int zeroForBlank) {
    // This test must precede strchr, which would match the terminating NUL for letter 0.
    if (name.empty() || letter == 0) {
        setLastError(20205);
        return LA_INVALID_XML;
    }
    if (std::strchr("BCDMNS", letter) == nullptr)
        return LA_INVALID_DBFIELD_TYPE;
    // A name already listed is success without a second entry, so the first call decides its type.
    if (findDbField(name.c_str()) >= 0)
        return LA_SUCCESS;
    auto *entry = new CDbField;
    int n = dbFields_.count();
    entry->name = name;
    entry->type = letter;
    // Fifty columns per table: entry 123 lands in table 2, column 23.
    entry->table = n / 50;
    entry->column = n % 50;
    entry->zeroForBlank = zeroForBlank;
    if (!dbFields_.add(entry)) {
        delete entry;
        return LA_NO_MEMORY;
    }
    // The index entry is made only after add succeeded, so index and array agree.
    dbIndex_.emplace(name, n);
    return LA_SUCCESS;
}

LAStatus CLayConverter::buildDbFields() {
    LAStatus status;
    // Marker fields take the first positions, numeric with zeroForBlank 1.
    for (int s = 0; s < model_.sectionCount(); ++s)
        if ((status = addDbField(model_.section(s)->markerField, 'N', 1)) != LA_SUCCESS)
            return status;

    std::vector<std::string> keys;
    std::unordered_set<std::string> knownKeys;
    for (int s = 0; s < model_.sectionCount(); ++s) {
        CLaySection *sec = model_.section(s);
        for (int l = 0; l < sec->lines.count(); ++l) {
            CLayLine *line = sec->line(l);
            for (int f = 0; f < line->fields.count(); ++f) {
                CLayField *field = line->field(f);
                // Only fields of kind 'D' get columns; a type typeLetterOf does not know gives
                // letter 0 and so LA_INVALID_XML.
                if (field->kind != 'D')
                    continue;
                if ((status = addDbField(field->dbName, typeLetterOf(field->fieldType), 0)) != LA_SUCCESS)
                    return status;
                if (field->printValue) {
                    if (field->printValueName.empty())
                        return LA_INTERNAL_ERROR;
                    if ((status = addDbField(field->printValueName, 'S', 0)) != LA_SUCCESS)
                        return status;
                }
                if (field->suppressDuplicates) {
                    if (field->dupKeyField.empty())
                        return LA_INTERNAL_ERROR;
                    // knownKeys drops repeats while keys keeps first-seen order, so the added
                    // fields follow the report order.
                    if (knownKeys.insert(field->dupKeyField).second)
                        keys.push_back(field->dupKeyField);
                }
            }
        }
    }

    // The type of a missing key: that of the first input field with a type
    // whose name, as it is or engine-safe, is the key.
    std::unordered_map<std::string, const std::string *> inputTypes;
    bool inputTypesMade = false;
    // Keys are added after all data fields, and only when no field already has their name.
    for (const auto &key : keys) {
        if (findDbField(key.c_str()) >= 0)
            continue;
        logPrint("Warning: missing suppress if duplicated field <%s> in the report\n", key.c_str());
        // The type table is built once, and only when a key is missing.
        if (!inputTypesMade) {
            for (int i = 0; i < model_.inputFields.count(); ++i) {
                const CInputField *in = model_.inputField(i);
                if (isBlank(in->type.c_str()))
                    continue;
                inputTypes.emplace(in->name, &in->type);
                inputTypes.emplace(engineSafeName(in->name, xmlCodePage()), &in->type);
            }
            inputTypesMade = true;
        }
        auto known = inputTypes.find(key);
        std::string type = known != inputTypes.end() ? *known->second : std::string();
        if (type.empty()) {
            logPrint(
                "** XML Warning ** Fail to find the field type of this suppress if duplicated field <%s>\n",
                key.c_str());
            logPrint("** XML Warning ** Assume this suppress if duplicated field <%s> to be String\n",
                     key.c_str());
            type = "String";
        }
        if ((status = addDbField(key, typeLetterOf(type), 0)) != LA_SUCCESS)
            return status;
        logPrint("Faked field <%s> is added into m_fieldArray (the database)\n", key.c_str());
    }
    return LA_SUCCESS;
}

void statusText(const CLayConverter *converter, LAStatus code, char *buffer, unsigned short size) {
    if (buffer == nullptr || size == 0)
        return;
    static const struct {
        LAStatus code;
        unsigned textId;
    } fixed[] = {{LA_SUCCESS, 20200},
                 {LA_NO_MEMORY, 20202},
                 {LA_INTERNAL_ERROR, 20203},
                 {LA_INVALID_HANDLE, 20204},
                 {LA_INVALID_DBFIELD_TYPE, 20205},
                 {LA_NOT_FOUND, 20207}};
    for (const auto &f : fixed) {
        if (f.code != code)
            continue;
        buffer[0] = 0;
        loadModuleString(21000, buffer, size);
        size_t used = std::strlen(buffer);
        // The code's text is appended only when room remains beyond the prefix and its NUL: with
        // size 10 and a 9-byte prefix nothing is appended.
        if (used + 1 < size)
            loadModuleString(f.textId, buffer + used, static_cast<unsigned short>(size - used));
        return;
    }
    // Codes without a fixed text use the converter's last error, or text 21019 without a
    // converter.
    if (converter == nullptr) {
        buffer[0] = 0;
        loadModuleString(21019, buffer, size);
        return;
    }
    strCopyN(buffer, converter->lastError(), size);
}

} // namespace lay
