/*
 * Turns the text of a file data source into a DataSource. nextIniLine walks the lines, and the
 * key=value pairs under [ODBC] go into a map. DRIVER then picks either the Access result with DBQ
 * or the text result with a folder. Any failure returns false, with the reason in *error when
 * error is given.
 */
#include "tlxdsn.h"

#include "tlxtext.h"

#include <map>

namespace tlx {

bool parseDataSource(std::string_view text, DataSource &out, std::string *error) {
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (text.size() > kMaxDsnSize)
        return fail("the data-source file is larger than 64 KiB");
    std::map<std::string, std::string> values; // keys upper-cased
    // inOdbc tracks the current section; sawOdbc records that an [ODBC] section appeared at all,
    // even an empty one.
    bool inOdbc = false, sawOdbc = false;
    int number = 0;
    std::string_view rest = text, line;
    while (nextIniLine(rest, line, number)) {
        if (hasControl(line))
            return fail("line " + std::to_string(number) + " holds a control character");
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("line " + std::to_string(number) + ": a section name without its ']'");
            inOdbc = equalNoCase(trimBlanks(line.substr(1, line.size() - 2)), "ODBC");
            sawOdbc = sawOdbc || inOdbc;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return fail("line " + std::to_string(number) + " is no key=value line");
        if (inOdbc)
            values[upper(trimBlanks(line.substr(0, eq)))] = std::string(trimBlanks(line.substr(eq + 1)));
    }
    if (!sawOdbc)
        return fail("the data-source file has no [ODBC] section");
    auto value = [&](const char *key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string driver = value("DRIVER");
    // out is reset before the driver checks, so a failure below leaves it empty rather than
    // unchanged.
    out = DataSource{};
    if (equalNoCase(driver, kAccessDriver)) {
        out.driver = DsnDriver::Access;
        out.dbq = value("DBQ");
        return true;
    }
    if (!equalNoCase(driver, kTextDriver))
        return fail(driver.empty() ? "the data source names no DRIVER" : "unknown driver \"" + driver + "\"");
    out.folder = value("DEFAULTDIR");
    if (out.folder.empty())
        out.folder = value("DBQ");
    if (out.folder.empty())
        return fail("the data source names no folder (DefaultDir or DBQ)");
    return true;
}

} // namespace tlx
