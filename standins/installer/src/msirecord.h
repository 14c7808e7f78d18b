// A record of the installer: fields 0 to n, each null, an integer or a text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qkmsi {

using Field = std::variant<std::monostate, int, std::string>;

class Record {
  public:
    // Fields 0 to count, all null.
    explicit Record(unsigned count) : fields_(count + 1) {}

    unsigned fieldCount() const { return static_cast<unsigned>(fields_.size() - 1); }
    bool valid(unsigned field) const { return field < fields_.size(); }
    bool isNull(unsigned field) const;
    const Field &field(unsigned field) const { return fields_.at(field); }

    // An empty text makes the field null. False for a field out of range.
    bool setString(unsigned field, const std::string &text);
    bool setInteger(unsigned field, int value);
    bool setField(unsigned field, Field value);

    // The field as text: an integer in decimal, null as "".
    std::string text(unsigned field) const;
    // Characters of a text, 4 for an integer, 0 for null or out of range.
    unsigned dataSize(unsigned field) const;

  private:
    std::vector<Field> fields_;
};

} // namespace qkmsi
