/*
 * Implements the accessors of Record. Each setter and reader first checks the index against fields
 * 0 to fieldCount; out of range, a setter returns false and a reader gives null, "" or 0. Setters
 * store an empty text as null, so no reader ever sees an empty string field.
 */
#include "msirecord.h"

namespace qkmsi {

bool Record::isNull(unsigned field) const {
    // An out-of-range field counts as null, so isNull never throws where field() would.
    return !valid(field) || std::holds_alternative<std::monostate>(fields_[field]);
}

bool Record::setString(unsigned field, const std::string &text) {
    if (!valid(field))
        return false;
    if (text.empty())
        fields_[field] = std::monostate{};
    else
        fields_[field] = text;
    return true;
}

bool Record::setInteger(unsigned field, int value) {
    if (!valid(field))
        return false;
    fields_[field] = value;
    return true;
}

bool Record::setField(unsigned field, Field value) {
    if (!valid(field))
        return false;
    // An empty text passed as a Field becomes null, the same rule setString keeps.
    if (auto *s = std::get_if<std::string>(&value); s && s->empty())
        value = std::monostate{};
    fields_[field] = std::move(value);
    return true;
}

std::string Record::text(unsigned field) const {
    if (!valid(field))
        return {};
    if (auto *i = std::get_if<int>(&fields_[field]))
        return std::to_string(*i);
    if (auto *s = std::get_if<std::string>(&fields_[field]))
        return *s;
    return {};
}

unsigned Record::dataSize(unsigned field) const {
    if (!valid(field))
        return 0;
    if (std::holds_alternative<int>(fields_[field]))
        return 4;
    if (auto *s = std::get_if<std::string>(&fields_[field]))
        return static_cast<unsigned>(s->size());
    return 0;
}

} // namespace qkmsi
