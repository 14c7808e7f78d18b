#include "layconverter.h"

#include "dispformat.h"
#include "laruntime.h"
#include "layparser.h"
#include "resdll.h"
#include "textutil.h"
#include "xmldom.h"

#include "qkwin/codepage.h"

#include <cstring>
#include <map>
#include <new>
#include <set>
#include <vector>

namespace lay {

namespace {

constexpr size_t kNameMax = 63; // a name field holds 63 bytes and the NUL

// The first max bytes of a name without splitting a double-byte character.
std::string cutName(const std::string &name, size_t max, unsigned codePage) {
    size_t i = 0;
    while (i < name.size()) {
        size_t step = IsDBCSLeadByteEx(codePage, static_cast<unsigned char>(name[i])) ? 2 : 1;
        if (i + step > max)
            break;
        i += step;
    }
    return name.substr(0, i);
}

// Gives every column name a form of at most 63 bytes that no other name has.
// Names that fit keep their form; a longer one is cut, and when the cut form
// is taken it ends in "_<n>" instead.
class CColumnNames {
  public:
    explicit CColumnNames(unsigned codePage) : codePage_(codePage) {}

    void reserve(const std::string &name) {
        if (name.size() <= kNameMax)
            used_.insert(name);
    }
    void map(std::string &name) {
        if (name.size() <= kNameMax)
            return;
        auto found = assigned_.find(name);
        if (found != assigned_.end()) {
            name = found->second;
            return;
        }
        std::string column = cutName(name, kNameMax, codePage_);
        for (unsigned n = 1; used_.count(column) != 0; ++n) {
            std::string tag = "_" + std::to_string(n);
            column = cutName(name, kNameMax - tag.size(), codePage_) + tag;
        }
        used_.insert(column);
        assigned_.emplace(name, column);
        name = column;
    }

  private:
    unsigned codePage_;
    std::set<std::string> used_;
    std::map<std::string, std::string> assigned_;
};

} // namespace

CLayConverter::~CLayConverter() { clear(); }

void CLayConverter::clear() {
    model_.clear();
    dbFields_.deleteAll();
}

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
    for (int i = 0; i < dbFields_.count(); ++i)
        if (strCompare(dbField(i)->name.c_str(), name) == 0)
            return i;
    return -1;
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
    eachName([&names](std::string &n) { names.reserve(n); });
    eachName([&names](std::string &n) { names.map(n); });
}

LAStatus CLayConverter::addDbField(const std::string &name, int letter, int zeroForBlank) {
    if (name.empty() || letter == 0) {
        setLastError(20205);
        return LA_INVALID_XML;
    }
    if (std::strchr("BCDMNS", letter) == nullptr)
        return LA_INVALID_DBFIELD_TYPE;
    if (findDbField(name.c_str()) >= 0)
        return LA_SUCCESS;
    auto *entry = new CDbField;
    int n = dbFields_.count();
    entry->name = name;
    entry->type = letter;
    entry->table = n / 50;
    entry->column = n % 50;
    entry->zeroForBlank = zeroForBlank;
    if (!dbFields_.add(entry)) {
        delete entry;
        return LA_NO_MEMORY;
    }
    return LA_SUCCESS;
}

LAStatus CLayConverter::buildDbFields() {
    LAStatus status;
    for (int s = 0; s < model_.sectionCount(); ++s)
        if ((status = addDbField(model_.section(s)->markerField, 'N', 1)) != LA_SUCCESS)
            return status;

    std::vector<std::string> keys;
    for (int s = 0; s < model_.sectionCount(); ++s) {
        CLaySection *sec = model_.section(s);
        for (int l = 0; l < sec->lines.count(); ++l) {
            CLayLine *line = sec->line(l);
            for (int f = 0; f < line->fields.count(); ++f) {
                CLayField *field = line->field(f);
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
                    bool known = false;
                    for (const auto &k : keys)
                        known = known || k == field->dupKeyField;
                    if (!known)
                        keys.push_back(field->dupKeyField);
                }
            }
        }
    }

    for (const auto &key : keys) {
        if (findDbField(key.c_str()) >= 0)
            continue;
        logPrint("Warning: missing suppress if duplicated field <%s> in the report\n", key.c_str());
        std::string type;
        for (int i = 0; i < model_.inputFields.count(); ++i) {
            const CInputField *in = model_.inputField(i);
            if ((in->name == key || engineSafeName(in->name, xmlCodePage()) == key) &&
                !isBlank(in->type.c_str())) {
                type = in->type;
                break;
            }
        }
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
        if (used + 1 < size)
            loadModuleString(f.textId, buffer + used, static_cast<unsigned short>(size - used));
        return;
    }
    if (converter == nullptr) {
        buffer[0] = 0;
        loadModuleString(21019, buffer, size);
        return;
    }
    strCopyN(buffer, converter->lastError(), size);
}

} // namespace lay
