// CColumnNames: the column names of the report's database. A name field holds
// 63 bytes, so every longer name gets a form of at most 63 bytes that no
// other name has: the name cut there, or, when that is taken, cut shorter
// and ended by "_<n>" with the smallest n whose form is free.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

namespace lay {

// The first max bytes of a name without splitting a double-byte character.
std::string cutName(const std::string &name, size_t max, unsigned codePage);

class CColumnNames {
  public:
    static constexpr size_t kNameMax = 63; // a name field holds 63 bytes and the NUL

    explicit CColumnNames(unsigned codePage) : codePage_(codePage) {}

    // First every name of the report that fits, so that no long name takes
    // the form of one of them; then map() on every name, in report order.
    void reserve(const std::string &name);
    // Replaces a long name by its column name (the same one each time).
    void map(std::string &name);

    // For tests: the forms looked at so far.
    unsigned long tries() const { return tries_; }

  private:
    bool taken(const std::string &form);

    unsigned codePage_;
    std::set<std::string> used_;
    std::map<std::string, std::string> assigned_;
    // Per cut form and count of digits: the smallest n of that many digits
    // whose form was not yet found taken. Forms only get taken, so the
    // search for the next name of the same cut form goes on from there.
    std::map<std::pair<std::string, size_t>, unsigned> nextFree_;
    unsigned long tries_ = 0;
};

} // namespace lay
