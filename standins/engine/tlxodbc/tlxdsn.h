// The file data source (DSN) that TLXOdbc logs on with: an ini text whose
// section "[ODBC]" holds key=value lines (keys without case, the last one
// counting); lines end with CR LF or LF, blank lines and lines starting with
// ';' are skipped. The text driver's DefaultDir (else DBQ) names the folder of
// the tables; the Access driver is recognised so that it can be refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tlx {

// A DSN file is read only up to this size.
inline constexpr size_t kMaxDsnSize = 64 * 1024;

inline constexpr std::string_view kTextDriver = "Microsoft Text Driver (*.txt; *.csv)";
inline constexpr std::string_view kAccessDriver = "Microsoft Access Driver (*.mdb)";

enum class DsnDriver { Text, Access };

struct DataSource {
    DsnDriver driver = DsnDriver::Text;
    std::string folder; // text driver: DefaultDir, else DBQ
    std::string dbq;    // Access driver: the database file
};

// The data source of a DSN text; false with *error naming the fault (no
// [ODBC] section, a line without '=', a control character, an unknown or
// missing DRIVER, a text driver without a folder).
bool parseDataSource(std::string_view text, DataSource &out, std::string *error);

} // namespace tlx
