/*
 * Reads the tab-separated table file one record at a time through a character state machine
 * (Start, Plain, Quoted, QuoteSeen) that splits cells on tabs and records on CR, LF or CR LF.
 * Calling open resets the counters and the failure flag, so a reader can be reused for another
 * file. Any error is sticky: next keeps returning Error until the next open.
 */
#include "tlxtable.h"

#include <cerrno>
#include <cstring>

namespace tlx {

CTlxTableReader::~CTlxTableReader() { close(); }

bool CTlxTableReader::open(const std::string &path, std::string *error) {
    close();
    // The "e" flag, a glibc extension, opens the file close-on-exec; "b" keeps CR bytes so that
    // next handles CR LF itself.
    file_ = std::fopen(path.c_str(), "rbe");
    if (file_ == nullptr) {
        if (error)
            *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    lineNo_ = 1;
    recordLine_ = 0;
    failed_ = false;
    return true;
}

void CTlxTableReader::close() {
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
}

// Reads without taking the stream lock per character, so one reader must not be shared between
// threads.
int CTlxTableReader::get() { return getc_unlocked(file_); }

CTlxTableReader::Read CTlxTableReader::next(std::vector<std::string> &cells, std::string *error) {
    cells.clear();
    auto fail = [&](const char *why) {
        failed_ = true;
        if (error)
            *error = "line " + std::to_string(lineNo_) + ": " + why;
        return Read::Error;
    };
    if (file_ == nullptr || failed_)
        return fail(file_ == nullptr ? "the table is not open" : "the table could not be read before");
    enum { Start, Plain, Quoted, QuoteSeen } state = Start;
    std::string cell;
    bool any = false; // something of this record was read
    for (;;) {
        int c = get();
        if (c == EOF) {
            if (std::ferror(file_))
                return fail("the file cannot be read");
            if (state == Quoted)
                return fail("a quoted cell is not closed");
            if (!any)
                return Read::End;
            cells.push_back(std::move(cell));
            return Read::Record;
        }
        // Line ends before any cell text are skipped, so blank lines give no record; only LF
        // advances the count, and the CR of a CR LF pair is dropped.
        if (!any && (c == '\r' || c == '\n')) { // a blank line
            if (c == '\n')
                ++lineNo_;
            continue;
        }
        if (!any) {
            any = true;
            recordLine_ = lineNo_;
        }
        if (state == Quoted) {
            if (c == '"')
                state = QuoteSeen;
            else {
                if (c == '\n')
                    ++lineNo_;
                if (cell.size() >= kMaxCellLength)
                    return fail("a cell longer than 1 MiB");
                cell += static_cast<char>(c);
            }
            continue;
        }
        // A quote right after a quote inside a quoted cell is an escaped quote, and the cell stays
        // quoted: "a""b" reads as a"b.
        if (state == QuoteSeen && c == '"') {
            if (cell.size() >= kMaxCellLength)
                return fail("a cell longer than 1 MiB");
            cell += '"';
            state = Quoted;
            continue;
        }
        // Outside quotes a tab ends the cell and the record goes on, while CR or LF ends the
        // record. For example, "a""b", a tab, c, CR, LF gives the cells a"b and c, and the LF
        // after the CR is consumed.
        if (c == '\t' || c == '\r' || c == '\n') {
            if (cells.size() >= kMaxCells)
                return fail("a record of more cells than a table can have");
            cells.push_back(std::move(cell));
            cell.clear();
            state = Start;
            if (c == '\t')
                continue;
            if (c == '\r') {
                int n = get();
                if (n != '\n' && n != EOF)
                    std::ungetc(n, file_);
            }
            ++lineNo_;
            return Read::Record;
        }
        if (state == QuoteSeen)
            return fail("text right after a closing quote");
        // Only a quote at a cell's start opens a quoted cell; a quote inside an unquoted cell is
        // kept as text.
        if (state == Start && c == '"') {
            state = Quoted;
            continue;
        }
        state = Plain;
        if (cell.size() >= kMaxCellLength)
            return fail("a cell longer than 1 MiB");
        cell += static_cast<char>(c);
    }
}

} // namespace tlx
