// A text table file as the row store writes it: records of cells separated
// by tabs, each record ending with CR LF or LF. A cell in double quotes may
// hold tabs and line ends and doubles its quotes; a cell without quotes ends
// at the next tab or line end. Blank lines are skipped. The file is read
// record by record, so a table of any size is read in bounded memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tlx {

inline constexpr size_t kMaxCellLength = 1024 * 1024;
inline constexpr size_t kMaxCells = 4097;

class CTlxTableReader {
  public:
    enum class Read { Record, End, Error };

    CTlxTableReader() = default;
    CTlxTableReader(const CTlxTableReader &) = delete;
    CTlxTableReader &operator=(const CTlxTableReader &) = delete;
    ~CTlxTableReader();

    // Opens the file for reading; false with *error.
    bool open(const std::string &path, std::string *error);
    void close();

    // The next record's cells. End after the last record; Error with *error
    // (a quote left open, text right after a closing quote, a cell or record
    // past the bounds, a read error), after which every call gives Error.
    Read next(std::vector<std::string> &cells, std::string *error);
    // The number of the line on which the last record began (from 1).
    long line() const { return recordLine_; }

  private:
    int get();

    FILE *file_ = nullptr;
    long lineNo_ = 1, recordLine_ = 0;
    bool failed_ = false;
};

} // namespace tlx
