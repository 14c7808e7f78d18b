#include "columnnames.h"

#include "qkwin/codepage.h"

namespace lay {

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

void CColumnNames::reserve(const std::string &name) {
    if (name.size() <= kNameMax)
        used_.insert(name);
}

bool CColumnNames::taken(const std::string &form) {
    ++tries_;
    return used_.count(form) != 0;
}

void CColumnNames::map(std::string &name) {
    if (name.size() <= kNameMax)
        return;
    auto found = assigned_.find(name);
    if (found != assigned_.end()) {
        name = found->second;
        return;
    }
    std::string column = cutName(name, kNameMax, codePage_);
    if (taken(column)) {
        // n of d digits ends the form "_" + n, cut to 62 - d bytes before it:
        // the forms of one cut form and one d are those of every name that
        // shares them, so the search resumes where the last one stopped.
        unsigned first = 1;
        for (size_t digits = 1;; ++digits, first *= 10) {
            std::string cut = cutName(name, kNameMax - 1 - digits, codePage_);
            unsigned &n = nextFree_.try_emplace({cut, digits}, first).first->second;
            for (; n < first * 10; ++n) {
                column = cut + "_" + std::to_string(n);
                if (!taken(column))
                    break;
            }
            if (n < first * 10) {
                ++n;
                break;
            }
        }
    }
    used_.insert(column);
    assigned_.emplace(name, column);
    name = column;
}

} // namespace lay
