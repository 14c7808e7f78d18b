/*
 * Stores a table database as a folder of text files, one per table: a header line, then one line
 * per record, with each value in double quotes and values separated by tabs. Long text goes into
 * memo files, and a record cell holds the offset of its memo entry. Each table has a line buffer
 * in lineBuffers, kept at the same index as its path in tablePaths and its file in tableFiles.
 * Committed lines stay in these buffers until a boundary writes the memo bytes first and then
 * every table. Consecutive records that share a key across tables form a group, which is kept or
 * dropped as one record. A failed boundary rolls every file back to its mark and sets the failure
 * state checked through failed().
 */
#include "cxmlcsvdb.h"

#include "ctablefile.h"
#include "memofile.h"
#include "xmruntime.h"

#include "qkwin/filesys.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kTableExtension[] = ".csv";
// Line buffers start with room for a whole block, so a record rarely grows
// them.
constexpr unsigned int kLineReserve = 16384;

// text with every double quote doubled into target; 0 when it does not fit.
int assignQuoted(CStrBuf &target, const char *text) {
    // A quote inside a value is written as two quotes: say "hi" becomes say ""hi"".
    if (!target.assign(text))
        return 0;
    return target.replaceAll("\"", "\"\"") >= 0;
}

// value with fifteen decimals, exactly as std::to_chars in fixed form with
// precision 15 writes it, for a value that is not whole, below 2^53 and with
// at most 64 bits after the binary point: the fraction's digits are worked
// out in integers. Null for any other value, which the library formats.
char *fixed15(char *out, double value) {
    int exponent = 0;
    // frexp gives |value| = mantissa * 2^exponent with mantissa in [0.5, 1), and scaling by 2^53
    // turns the mantissa into an exact 53-bit integer.
    double mantissa = std::frexp(std::fabs(value), &exponent);
    // |value| = bits * 2^-shift, bits a 53-bit integer.
    auto bits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    // shift is the number of those bits that lie after the binary point. Example: 2.5 has mantissa
    // 0.625 and exponent 2, so shift is 51, whole = bits >> 51 = 2, and fraction holds 0.5 * 2^51.
    int shift = 53 - exponent;
    // With shift at 0 or below there are no fraction bits. Above 64 the fraction would not fit the
    // 64-bit mask and shifts. Both cases go to the library.
    if (shift <= 0 || shift > 64 || exponent > 53)
        return nullptr;
    // shift is exactly 64 only for |value| in [2^-12, 2^-11). A shift of 64 bits is not defined on
    // uint64_t, so the whole part is set to 0 directly.
    uint64_t whole = shift == 64 ? 0 : bits >> shift;
    uint64_t fraction = shift == 64 ? bits : bits & ((uint64_t{1} << shift) - 1);
    // fraction / 2^shift in units of 10^-15, rounded to nearest, ties to even.
    constexpr uint64_t kScale = 1000000000000000ull;
    // fraction is below 2^64 and kScale below 2^50, so the product fits in 128 bits.
    unsigned __int128 scaled = static_cast<unsigned __int128>(fraction) * kScale;
    // digits is the quotient by 2^shift, cut off, and rest is the remainder. Comparing rest with
    // half of 2^shift rounds to nearest, with ties going to the even digit. For 2.5, fraction *
    // 10^15 >> 51 is exactly 500000000000000 and rest is 0.
    auto digits = static_cast<uint64_t>(scaled >> shift);
    unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(digits) << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0))
        ++digits;
    // For 1 - 2^-53 the fraction rounds up to exactly 10^15, which carries into the whole part and
    // prints as 1.000000000000000.
    if (digits == kScale) {
        digits = 0;
        ++whole;
    }
    if (std::signbit(value))
        *out++ = '-';
    // whole is below 2^53, at most 16 digits, so it fits the 20 bytes given.
    out = std::to_chars(out, out + 20, whole).ptr;
    *out++ = '.';
    // Exactly fifteen digits are written from the right, leading zeros included: a digits value of
    // 5 prints as 000000000000005.
    for (int i = 14; i >= 0; --i) {
        out[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    return out + 15;
}

} // namespace

CXmlCsvDb::CXmlCsvDb() {
    // The temporary is zero-filled, so a result shorter than the array is copied together with its
    // terminator. If the lookup fails, decimalSeparator keeps the value it already had.
    char separator[sizeof decimalSeparator] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) > 0)
        std::memcpy(decimalSeparator, separator, sizeof separator);
    decimalSeparatorLength = std::strlen(decimalSeparator);
}

CXmlCsvDb::~CXmlCsvDb() {
    // cleanup writes and closes anything still open; the reset after it finds nothing left to
    // release.
    cleanup();
    reset();
}

// Puts every member back to the closed state without writing anything: buffered lines and memo
// bytes are thrown away, and deleting the list items closes their files.
void CXmlCsvDb::reset() {
    folder.assign(nullptr);
    tablePath.assign(nullptr);
    keyName.assign(nullptr);
    header.assign(nullptr);
    isOpen = 0;
    activeFile = nullptr;
    activeIndex = -1;
    firstValue = 0;
    forgetActive();
    forgetMemoFile();
    forgetFormats();
    // Files still listed are closed here (a failed close leaves none open).
    tablePaths.deleteAll();
    tableFiles.deleteAll();
    lineBuffers.deleteAll();
    memoPaths.deleteAll();
    memoFiles.deleteAll();
}

XMStatus CXmlCsvDb::cleanup() {
    // closeDatabase's status is the result; reset then clears whatever closeDatabase did not.
    XMStatus status = closeDatabase();
    reset();
    return status;
}

// The option is ignored.
void CXmlCsvDb::configure(int32_t) {}

// A lineLength of -1 means no cached length; code then measures the buffer with length().
void CXmlCsvDb::forgetActive() { lineLength = -1; }

void CXmlCsvDb::forgetMemoFile() {
    // putMemoField compares memoFileTable with tablePath to decide whether memoFile can be reused,
    // so both are cleared together.
    memoFileTable.clear();
    memoFile = nullptr;
}

void CXmlCsvDb::forgetFormats() {
    dates.clear();
    times.clear();
}

XMStatus CXmlCsvDb::openDatabase(const char *path) {
    // A path the system cannot find is refused before any state changes.
    if (path == nullptr || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return XM_PATH_NOT_FOUND;
    if (!folder.assign(path))
        return XM_NO_MEMORY;
    isOpen = 1;
    keyName.assign(nullptr);
    forgetFormats();
    // Group, boundary and counting state start fresh, so records of an earlier database are not
    // counted or written here.
    recordTable = -1;
    recordInGroup = inGroup = false;
    groupStarts.clear();
    groupMemoMarks.clear();
    boundaryDue = false;
    recordsBuffered = recordsWritten = 0;
    writeFailed = false;
    closeFailure = XM_SUCCESS;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::closeDatabase() {
    // An uncommitted record is dropped, so only committed lines reach the files. If it had joined
    // a key group, the whole group goes with it.
    dropOpenRecord();
    // Closing the active table writes its pending header, if there is one.
    XMStatus status = closeActiveTable();
    // The last record is whole once nothing more can be added to it.
    if (inGroup) {
        // The last group has no later key to close it, so it is counted here.
        ++recordsBuffered;
        inGroup = false;
    }
    // After a failed boundary nothing more is written: what is still buffered is dropped.
    if (writeFailed) {
        dropBuffered();
    } else if (XMStatus written = writeBoundary(); status == XM_SUCCESS) {
        status = written;
    }
    if (failed()) {
        // Whatever failed is said again here, with what the tables hold.
        status = closeFailure;
        // The stored error gains the number of records written before the failure.
        appendError(kTextRecordsKept, std::to_string(recordsWritten).c_str());
    }
    writeFailed = false;
    closeFailure = XM_SUCCESS;
    forgetActive();
    forgetMemoFile();
    memoPaths.deleteAll();
    memoFiles.deleteAll();
    // Every table file is closed, also after a failed write.
    CChunkCursor cursor;
    void *item = nullptr;
    // Every descriptor is closed even after one fails. A failed close becomes XM_WRITE_FAILED only
    // when nothing failed earlier.
    while (tableFiles.getNext(cursor, &item))
        if (!static_cast<CTableFile *>(item)->close() && status == XM_SUCCESS)
            status = XM_WRITE_FAILED;
    tablePaths.deleteAll();
    tableFiles.deleteAll();
    lineBuffers.deleteAll();
    keyName.assign(nullptr);
    folder.assign(nullptr);
    isOpen = 0;
    return status;
}

XMStatus CXmlCsvDb::tablePathOf(const char *name, CStrBuf &path) const {
    // The name is appended right after folder, with no separator added: folder "/d/" and name "t"
    // give "/d/t.csv".
    if (!path.assign(folder.getText()) || !path.append(name) || !path.append(kTableExtension))
        return XM_NO_MEMORY;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::memoPathOf(CStrBuf &path) const {
    // The report's tables share one memo file: the marker is looked for in
    // the table's own name, never in the folder.
    unsigned short folderLength = folder.length();
    // The search starts at the folder's length, so a marker inside the folder name is not found.
    // With the marker, folder + "sales" + marker + "2.csv" gives folder + "sales" +
    // kMemoExtension. Without it, the whole table path, ".csv" included, gets kMemoExtension
    // appended.
    unsigned short marker = tablePath.findFrom(folderLength, kReportTableMarker);
    int ok = marker == CStrBuf::kNotFound ? path.assign(tablePath.getText()) : tablePath.left(path, marker);
    if (!ok || !path.append(kMemoExtension))
        return XM_NO_MEMORY;
    return XM_SUCCESS;
}

int CXmlCsvDb::findTable(const char *path, bool fromEnd) const {
    // Returns the index shared by tablePaths, tableFiles and lineBuffers, or -1. Searching from
    // the end finds the latest match first, which addTable uses to get the index it just added.
    int count = tablePaths.count();
    for (int n = 0; n < count; ++n) {
        int i = fromEnd ? count - 1 - n : n;
        auto *item = static_cast<CStrBuf *>(tablePaths.getAt(static_cast<unsigned short>(i)));
        if (std::strcmp(item->getText(), path) == 0)
            return i;
    }
    return -1;
}

XMStatus CXmlCsvDb::addTable(const CStrBuf &path, CTableFile *file) {
    auto *line = new (std::nothrow) CStrBuf;
    auto *pathCopy = new (std::nothrow) CStrBuf;
    // A limit of 0x7FFF entries keeps every index within the int16_t activeIndex.
    bool ok = line != nullptr && pathCopy != nullptr && line->reserve(kLineReserve) &&
              pathCopy->assign(path.getText()) && tablePaths.count() < 0x7FFF;
    // The three lists are added to in order. When one add fails, the adds before it are taken
    // back, so the lists keep the same length and matching indexes.
    if (ok && lineBuffers.add(line)) {
        if (tablePaths.add(pathCopy)) {
            if (tableFiles.add(file)) {
                forgetActive();
                activeFile = file;
                activeIndex = static_cast<int16_t>(findTable(path.getText(), true));
                return XM_SUCCESS;
            }
            tablePaths.removeLast();
        }
        lineBuffers.removeLast();
    }
    // On failure the file, which the caller handed over, is deleted (and so closed), and no table
    // is left active.
    delete line;
    delete pathCopy;
    delete file;
    tablePath.assign(nullptr);
    activeFile = nullptr;
    return XM_NO_MEMORY;
}

XMStatus CXmlCsvDb::createTable(const char *name, const char *keyColumn, char, int32_t, int32_t) {
    if (!isOpen || keyColumn == nullptr || *keyColumn == '\0')
        return XM_FAILED;
    // A table is a file of the database folder: plain names only.
    if (name == nullptr || !qk::isPlainName(name))
        return XM_FAILED;
    XMStatus status = closeActiveTable();
    if (status != XM_SUCCESS)
        return status;
    if (tablePathOf(name, tablePath) != XM_SUCCESS) {
        tablePath.assign(nullptr);
        return XM_NO_MEMORY;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link at the path counts as an existing table.
    if (::lstat(tablePath.getText(), &st) == 0) {
        tablePath.assign(nullptr);
        return XM_TABLE_EXISTS;
    }
    auto *file = new (std::nothrow) CTableFile;
    if (file == nullptr) {
        tablePath.assign(nullptr);
        return XM_NO_MEMORY;
    }
    // CreateNew also refuses a path created between the lstat and the open. errno is read before
    // delete, which could change it.
    if (!file->open(tablePath.getText(), CTableFile::Mode::CreateNew)) {
        bool exists = errno == EEXIST;
        delete file;
        tablePath.assign(nullptr);
        return exists ? XM_TABLE_EXISTS : XM_FAILED;
    }
    status = addTable(tablePath, file);
    if (status != XM_SUCCESS)
        return status;
    // The key column name is kept with its quotes doubled. createField writes it first in the
    // header.
    if (!assignQuoted(keyName, keyColumn))
        return XM_NO_MEMORY;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::deleteTable(const char *name) {
    if (!isOpen)
        return XM_FAILED;
    if (name == nullptr || !qk::isPlainName(name))
        return XM_FAILED;
    CStrBuf path;
    if (tablePathOf(name, path) != XM_SUCCESS)
        return XM_NO_MEMORY;
    // Closing the active table first writes its pending header.
    if (std::strcmp(path.getText(), tablePath.getText()) == 0)
        closeActiveTable();
    int index = findTable(path.getText(), false);
    // The table's file, path and line buffer are removed at one index. Every stored index above it
    // (recordTable, groupStarts, activeIndex) moves down by one so it still points at the same
    // table; a record in the removed table is forgotten.
    if (index >= 0) {
        forgetActive();
        auto i = static_cast<unsigned short>(index);
        auto *file = static_cast<CTableFile *>(tableFiles.removeAt(i));
        delete file; // closes; its pending record text is dropped
        tablePaths.deleteAt(i);
        lineBuffers.deleteAt(i);
        if (recordTable == index)
            recordTable = -1;
        else if (recordTable > index)
            --recordTable;
        if (static_cast<size_t>(index) < groupStarts.size())
            groupStarts.erase(groupStarts.begin() + index);
        // The active table, when later in the lists, moved one slot down.
        if (activeIndex > index)
            --activeIndex;
    }
    // The file is removed from disk even when it was never in the lists, and a failed remove is
    // not reported.
    std::remove(path.getText());
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::openTable(const char *name, int32_t) {
    if (!isOpen)
        return XM_FAILED;
    if (name == nullptr || !qk::isPlainName(name))
        return XM_FAILED;
    CStrBuf path;
    if (tablePathOf(name, path) != XM_SUCCESS)
        return XM_NO_MEMORY;
    // Opening the active table again changes nothing, so its pending header and cached line length
    // stay.
    if (std::strcmp(path.getText(), tablePath.getText()) == 0 && activeFile != nullptr)
        return XM_SUCCESS;
    XMStatus status = closeActiveTable();
    if (status != XM_SUCCESS)
        return status;
    if (!tablePath.assign(path.getText())) {
        tablePath.assign(nullptr);
        return XM_NO_MEMORY;
    }
    int index = findTable(path.getText(), true);
    // A table already opened in this database is switched to without reopening its file, and its
    // buffered lines stay.
    if (index >= 0) {
        forgetActive();
        activeFile = static_cast<CTableFile *>(tableFiles.getAt(static_cast<unsigned short>(index)));
        activeIndex = static_cast<int16_t>(index);
        return XM_SUCCESS;
    }
    // A table that cannot be opened in the middle of a record leaves that
    // record without its line there: it is refused.
    putField = nullptr;
    auto *file = new (std::nothrow) CTableFile;
    if (file == nullptr) {
        tablePath.assign(nullptr);
        return inGroup ? refuse(XM_NO_MEMORY, path.getText()) : static_cast<XMStatus>(XM_NO_MEMORY);
    }
    if (!file->open(path.getText(), CTableFile::Mode::Append)) {
        delete file;
        tablePath.assign(nullptr);
        return inGroup ? refuse(XM_FAILED, path.getText()) : static_cast<XMStatus>(XM_FAILED);
    }
    status = addTable(path, file);
    // A failure while a key group is open goes through refuse, which drops the group and sets the
    // failure state.
    return status != XM_SUCCESS && inGroup ? refuse(status, path.getText()) : status;
}

XMStatus CXmlCsvDb::writePendingHeader(XMStatus failure) {
    // header collects the column names from createField. It is written directly to the file, while
    // record lines wait in buffers, so it lands before them.
    if (activeFile == nullptr || header.length() == 0)
        return XM_SUCCESS;
    XMStatus status = XM_SUCCESS;
    if (!header.appendChar('\n'))
        status = XM_NO_MEMORY;
    else if (!activeFile->writeText(header.getText(), header.length()))
        status = failure;
    // The header is cleared even when the write fails, so it is never written twice.
    header.zero();
    return status;
}

XMStatus CXmlCsvDb::closeActiveTable() {
    // Only the active pointer is released; the table's file and line buffer stay in the lists
    // until closeDatabase.
    XMStatus status = writePendingHeader(XM_HEADER_WRITE_FAILED);
    tablePath.assign(nullptr);
    activeFile = nullptr;
    activeIndex = -1;
    forgetActive();
    return status;
}

int CXmlCsvDb::isTableExist(const char *name) const {
    if (name == nullptr || !qk::isPlainName(name))
        return 0;
    CStrBuf path;
    if (tablePathOf(name, path) != XM_SUCCESS)
        return 0;
    // Looks at the disk, not at the tables opened here.
    return ::access(path.getText(), F_OK) == 0 ? 1 : 0;
}

XMStatus CXmlCsvDb::openMemoFile(const CStrBuf &path, CTableFile **file) {
    int count = memoPaths.count();
    // memoPaths and memoFiles share indexes. A path already opened returns the same object, so
    // tables with one memo path share one file and one buffer.
    for (int i = 0; i < count; ++i) {
        auto *item = static_cast<CStrBuf *>(memoPaths.getAt(static_cast<unsigned short>(i)));
        if (std::strcmp(item->getText(), path.getText()) == 0) {
            *file = static_cast<CTableFile *>(memoFiles.getAt(static_cast<unsigned short>(i)));
            return XM_SUCCESS;
        }
    }
    // An existing memo file keeps its entries: new ones are appended.
    auto *opened = new (std::nothrow) CTableFile;
    if (opened == nullptr)
        return XM_NO_MEMORY;
    if (!opened->open(path.getText(), CTableFile::Mode::Append)) {
        delete opened;
        return XM_FAILED;
    }
    if (!memoPaths.addString(path.getText())) {
        delete opened;
        return XM_NO_MEMORY;
    }
    if (!memoFiles.add(opened)) {
        // Removing the path just added keeps the two lists the same length.
        memoPaths.deleteAt(static_cast<unsigned short>(memoPaths.count() - 1));
        delete opened;
        return XM_NO_MEMORY;
    }
    *file = opened;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::createField(const char *name, char type, int32_t, int32_t) {
    if (activeFile == nullptr)
        return XM_NO_ACTIVE_TABLE;
    CStrBuf quoted;
    if (!assignQuoted(quoted, name))
        return XM_NO_MEMORY;
    // The first field starts the header with the quoted key column, so the header is the key and
    // then each field, separated by tabs.
    if (header.length() == 0 &&
        (!header.appendChar('"') || !header.append(keyName.getText()) || !header.appendChar('"')))
        return XM_NO_MEMORY;
    if (!header.append("\t\"") || !header.append(quoted.getText()) || !header.appendChar('"'))
        return XM_NO_MEMORY;
    // A memo field opens its memo file now, so a memo file that cannot be opened fails the field
    // rather than a later value. The file pointer is not kept.
    if (type == XM_FIELD_MEMO) {
        CStrBuf memoPath;
        if (memoPathOf(memoPath) != XM_SUCCESS)
            return XM_NO_MEMORY;
        CTableFile *memo = nullptr;
        return openMemoFile(memoPath, &memo);
    }
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::beginNewRecord() {
    // Once a failure is recorded, no new record begins.
    if (failed())
        return XM_FAILED;
    // The header goes out before any record line can be buffered for this table.
    XMStatus status = writePendingHeader(XM_HEADER_WRITE_FAILED);
    if (status != XM_SUCCESS)
        return status;
    // A record begun earlier but never committed is dropped first.
    dropOpenRecord();
    firstValue = 1;
    if (CStrBuf *line = activeLine(); line != nullptr) {
        recordTable = activeIndex;
        // recordStart is where this record's text begins in the line buffer, so dropping the
        // record truncates back to it.
        recordStart = lineLength >= 0 ? static_cast<size_t>(lineLength) : line->length();
        recordMemoMarks.clear();
        CChunkCursor memos;
        void *item = nullptr;
        // Each memo file's buffered byte count is recorded in memoFiles order, so the memo entries
        // of a dropped record can be cut off too.
        while (memoFiles.getNext(memos, &item))
            recordMemoMarks.push_back(static_cast<CTableFile *>(item)->buffered());
    }
    return XM_SUCCESS;
}

size_t CXmlCsvDb::lineLengthOf(unsigned short index) const {
    auto *line = static_cast<CStrBuf *>(lineBuffers.getAt(index));
    // The cached lineLength counts only for the active table, and only while knownLine is still
    // that table's buffer.
    bool known = index == activeIndex && lineLength >= 0 && knownLine == line;
    return known ? static_cast<size_t>(lineLength) : line->length();
}

void CXmlCsvDb::truncateLine(unsigned short index, size_t length) {
    auto *line = static_cast<CStrBuf *>(lineBuffers.getAt(index));
    bool known = index == activeIndex && lineLength >= 0 && knownLine == line;
    size_t now = known ? static_cast<size_t>(lineLength) : line->length();
    // The bytes past length are zeroed rather than a length field being set, so the text ends at
    // the first zero. Example: with now 30 and length 12, bytes 12 to 29 become 0.
    if (now > length)
        std::memset(line->getBuffer(static_cast<unsigned int>(now)) + length, 0, now - length);
    // The cache is kept in step only when it described this line.
    if (known)
        lineLength = static_cast<int32_t>(length);
}

namespace {

// Drops what each memo file buffered from its mark on (from 0 past the
// marks); the bytes that still wait.
size_t dropMemosFrom(CChunkList &memoFiles, const std::vector<size_t> &marks) {
    // The total returned becomes memoWaiting, so the next boundary still writes the entries of
    // records that were kept.
    size_t index = 0, waiting = 0;
    CChunkCursor memos;
    void *item = nullptr;
    while (memoFiles.getNext(memos, &item)) {
        auto *memo = static_cast<CTableFile *>(item);
        memo->dropBufferedFrom(index < marks.size() ? marks[index] : 0);
        waiting += memo->buffered();
        ++index;
    }
    return waiting;
}

} // namespace

void CXmlCsvDb::dropOpenRecord() {
    // An index outside the line buffers means no record is open; the state is just cleared.
    if (recordTable < 0 || recordTable >= lineBuffers.count()) {
        recordTable = -1;
        recordInGroup = false;
        return;
    }
    // A record that joined a key group takes the whole group with it, since the group stands for
    // one record across tables.
    if (recordInGroup) {
        dropRecordGroup();
        return;
    }
    truncateLine(static_cast<unsigned short>(recordTable), recordStart);
    memoWaiting = dropMemosFrom(memoFiles, recordMemoMarks);
    recordTable = -1;
}

void CXmlCsvDb::dropRecordGroup() {
    // Each table the group reached is truncated back to where the group's first line in it began.
    // kNoPart marks tables the group never reached.
    for (size_t t = 0; t < groupStarts.size() && t < static_cast<size_t>(lineBuffers.count()); ++t)
        if (groupStarts[t] != kNoPart)
            truncateLine(static_cast<unsigned short>(t), groupStarts[t]);
    memoWaiting = dropMemosFrom(memoFiles, groupMemoMarks);
    recordTable = -1;
    recordInGroup = inGroup = false;
    groupStarts.clear();
    groupKey.clear();
}

XMStatus CXmlCsvDb::enterRecord(const char *key, size_t length) {
    // Decides whether the record just begun joins the open group. It joins when its key equals
    // groupKey and the group has no line yet in this table. Example: key 7 in table A, then 7 in
    // B, then 7 in A again: the third record starts a new group, and the first two lines count as
    // one record.
    auto table = static_cast<size_t>(recordTable);
    bool sameRecord = inGroup && groupKey.size() == length &&
                      std::memcmp(groupKey.data(), key, length) == 0 &&
                      (groupStarts.size() <= table || groupStarts[table] == kNoPart);
    if (!sameRecord) {
        // Another key, or a second line in one table: the lines before are
        // a whole record, and a boundary that is due falls here, before any
        // of the new one.
        if (inGroup)
            ++recordsBuffered;
        inGroup = false;
        // The boundary is written before this record's first value is appended, so only whole
        // groups reach the files. writeBoundary resets recordStart and recordMemoMarks to 0, and
        // the code below picks those values up.
        if (boundaryDue)
            if (XMStatus status = writeBoundary(); status != XM_SUCCESS)
                return status;
        groupKey.assign(key, length);
        groupStarts.clear();
        // The group's memo marks are those of its first record, so dropping the group drops memo
        // entries from there on.
        groupMemoMarks = recordMemoMarks;
        inGroup = true;
    }
    recordInGroup = true;
    if (groupStarts.size() <= table)
        groupStarts.resize(table + 1, kNoPart);
    // Only the group's first line in each table stores its start.
    if (groupStarts[table] == kNoPart)
        groupStarts[table] = recordStart;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::refuse(XMStatus code, const char *where) {
    if (inGroup)
        dropRecordGroup();
    else
        dropOpenRecord();
    // When failed() is already true, the message and closeFailure set earlier stay, and only the
    // code is returned.
    if (!failed()) {
        // Only the file name after the last '/' goes into the message.
        const char *slash = std::strrchr(where, '/');
        const char *file = slash != nullptr ? slash + 1 : where;
        if (putField != nullptr)
            setError(kTextValueRefused, putField, file);
        else
            setError(kTextRecordRefused, file);
        closeFailure = XM_FAILED;
    }
    return code;
}

void CXmlCsvDb::writeFailedAt(const char *path, int error) {
    setError(kTextWriteFailed, path, std::strerror(error));
}

// Positioning has no effect here: records are only appended.
XMStatus CXmlCsvDb::seekRecord(int32_t, int32_t) { return XM_SUCCESS; }

CStrBuf *CXmlCsvDb::activeLine() const {
    // The index is checked against the buffer list before use.
    if (activeIndex < 0 || activeIndex >= lineBuffers.count())
        return nullptr;
    return static_cast<CStrBuf *>(lineBuffers.getAt(static_cast<unsigned short>(activeIndex)));
}

XMStatus CXmlCsvDb::appendValue(const char *value, size_t length) {
    // After a failure each value returns stopped() without changing any line.
    if (failed())
        return stopped();
    if ((lineLength >= 0 ? knownLine : activeLine()) == nullptr)
        return XM_NO_LINE_BUFFER;
    // A begun record's first value is its key.
    if (firstValue && recordTable >= 0)
        if (XMStatus status = enterRecord(value, length); status != XM_SUCCESS)
            return status;
    // line and own are read after enterRecord, because a boundary written there empties the
    // buffers and resets the cached length.
    CStrBuf *line = lineLength >= 0 ? knownLine : activeLine();
    size_t own = lineLength >= 0 ? static_cast<size_t>(lineLength) : line->length();
    // extra counts the value, its two quotes and, for every value but the first, the tab before
    // it: abc takes 5 bytes as the first value and 6 later.
    size_t extra = length + (firstValue ? 2 : 3);
    // The extra 1 is for the closing zero. A line that would pass the buffer's largest capacity
    // refuses the whole record.
    if (own + extra + 1 > CStrBuf::kMaxCapacity)
        return refuse(XM_NO_MEMORY, tablePath.getText());
    // The line rarely grows: its buffer is asked for only then.
    char *buffer = own + extra + 1 <= line->capacity()
                       ? const_cast<char *>(line->getText())
                       : line->getBuffer(static_cast<unsigned int>(own + extra + 1));
    if (buffer == nullptr)
        return refuse(XM_NO_MEMORY, tablePath.getText());
    // The value is written straight into the buffer behind the current text, with no copy of the
    // line.
    char *p = buffer + own;
    if (!firstValue)
        *p++ = '\t';
    *p++ = '"';
    std::memcpy(p, value, length);
    p += length;
    *p++ = '"';
    *p = '\0';
    firstValue = 0;
    // Caching the new length means the next value needs no strlen of a growing line.
    lineLength = static_cast<int32_t>(own + extra);
    knownLine = line;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::appendNullAfterFailure() {
    // The empty cell keeps the line's column count while the call still reports XM_FAILED. If even
    // the empty cell fails, that status is returned instead.
    XMStatus status = appendValue("", 0);
    return status == XM_SUCCESS ? static_cast<XMStatus>(XM_FAILED) : status;
}

XMStatus CXmlCsvDb::appendText(const char *text) {
    if (text == nullptr)
        text = "";
    // Text without quotes is appended without a copy.
    if (std::strchr(text, '"') == nullptr)
        return appendValue(text, std::strlen(text));
    CStrBuf quoted;
    if (!assignQuoted(quoted, text))
        return XM_NO_MEMORY;
    return appendValue(quoted.getText(), quoted.length());
}

XMStatus CXmlCsvDb::commitRecord() {
    putField = nullptr;
    if (failed())
        return stopped();
    if (!isRecordOpen()) {
        setError(10012);
        return XM_HEADER_WRITE_FAILED;
    }
    CStrBuf *line = lineLength >= 0 ? knownLine : activeLine();
    if (line == nullptr)
        return XM_NO_LINE_BUFFER;
    // The line's length is known after its values: the end of line goes
    // straight behind them, without measuring the line again.
    size_t length = lineLength >= 0 ? static_cast<size_t>(lineLength) : line->length();
    // Two more bytes: the '\n' and the closing zero.
    char *buffer = length + 2 <= CStrBuf::kMaxCapacity
                       ? line->getBuffer(static_cast<unsigned int>(length + 2))
                       : nullptr;
    if (buffer == nullptr)
        return refuse(XM_NO_MEMORY, tablePath.getText());
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    lineLength = static_cast<int32_t>(length + 1);
    knownLine = line;
    // The record is now kept: with recordTable cleared, a later dropOpenRecord leaves it alone.
    recordTable = -1;
    recordInGroup = false;
    // Written when the next record's key shows this one whole.
    if (static_cast<unsigned short>(length + 1) > kFlushSize || memoWaiting >= kMemoBlock)
        boundaryDue = true;
    return XM_SUCCESS;
}

XMStatus CXmlCsvDb::writeMemos(int *failedAt, int *error) {
    if (memoWaiting == 0)
        return XM_SUCCESS;
    // memoWaiting is cleared before the writes, and every buffer is emptied whether its write
    // works or not.
    memoWaiting = 0;
    bool ok = true;
    CChunkCursor memos;
    void *item = nullptr;
    for (int index = 0; memoFiles.getNext(memos, &item); ++index) {
        // All memo files are written even after one fails; only the first failure's index and
        // errno are kept.
        if (!static_cast<CTableFile *>(item)->writeBuffered() && ok) {
            ok = false;
            *failedAt = index;
            *error = errno;
        }
    }
    return ok ? XM_SUCCESS : XM_FAILED;
}

XMStatus CXmlCsvDb::writeBoundary() {
    CChunkCursor cursor;
    void *item = nullptr;
    // Marks are taken on every file before anything is written, so a failure anywhere can take all
    // of them back.
    for (CChunkList *files : {&memoFiles, &tableFiles}) {
        cursor = CChunkCursor();
        while (files->getNext(cursor, &item))
            static_cast<CTableFile *>(item)->markEnd();
    }
    // The memo entries that the record text may point at go first.
    int memoAt = -1, tableAt = -1, error = 0;
    // Memo bytes go first, so a record line on disk never points at a memo entry that was not
    // written.
    XMStatus status = writeMemos(&memoAt, &error);
    // Tables are written in list order, and the loop stops at the first failure.
    for (unsigned short i = 0; i < lineBuffers.count() && status == XM_SUCCESS; ++i) {
        status = flushTable(i);
        if (status != XM_SUCCESS) {
            tableAt = i;
            error = errno;
        }
    }
    if (status == XM_SUCCESS) {
        // Every group counted as buffered is now on disk.
        recordsWritten += recordsBuffered;
        recordsBuffered = 0;
        boundaryDue = false;
        // Nothing is buffered now: an open record (with no value yet) starts
        // at the beginning of everything.
        recordStart = 0;
        std::fill(recordMemoMarks.begin(), recordMemoMarks.end(), 0);
        return status;
    }
    // The error names a memo file if one failed, otherwise the table that failed, or the folder
    // when no index fits. A zero errno is reported as EIO.
    CChunkList &paths = memoAt >= 0 ? memoPaths : tablePaths;
    int at = memoAt >= 0 ? memoAt : tableAt;
    writeFailedAt(at >= 0 && at < paths.count()
                      ? static_cast<CStrBuf *>(paths.getAt(static_cast<unsigned short>(at)))->getText()
                      : folder.getText(),
                  error != 0 ? error : EIO);
    // Nothing of this boundary stays: every file as it was before it.
    for (CChunkList *files : {&memoFiles, &tableFiles}) {
        cursor = CChunkCursor();
        while (files->getNext(cursor, &item))
            static_cast<CTableFile *>(item)->rollBack();
    }
    // The buffers are emptied too, so the records of this boundary are lost as a whole rather than
    // partly written.
    dropBuffered();
    // The failure state makes later records and values stop and makes closeDatabase report
    // closeFailure.
    writeFailed = true;
    closeFailure = status;
    return status;
}

void CXmlCsvDb::dropBuffered() {
    forgetActive();
    CChunkCursor cursor;
    void *item = nullptr;
    // Each line buffer is emptied. groupKey is left, but with inGroup false enterRecord does not
    // compare it.
    while (lineBuffers.getNext(cursor, &item))
        static_cast<CStrBuf *>(item)->zero();
    cursor = CChunkCursor();
    while (memoFiles.getNext(cursor, &item))
        static_cast<CTableFile *>(item)->dropBufferedFrom(0);
    memoWaiting = 0;
    recordTable = -1;
    recordInGroup = inGroup = false;
    groupStarts.clear();
    recordsBuffered = 0;
}

XMStatus CXmlCsvDb::flushTable(unsigned short index) {
    if (index >= lineBuffers.count())
        return XM_HEADER_WRITE_FAILED;
    auto *line = static_cast<CStrBuf *>(lineBuffers.getAt(index));
    // A line with no file at its index counts as a failed write with EBADF, so the caller has an
    // errno to report.
    auto *file = index < tableFiles.count() ? static_cast<CTableFile *>(tableFiles.getAt(index)) : nullptr;
    XMStatus status = XM_SUCCESS;
    // The active table's cached length is used when it is known; otherwise the buffer is measured.
    unsigned short length =
        index == activeIndex && lineLength >= 0 ? static_cast<unsigned short>(lineLength) : line->length();
    // writeText turns each "\n" into "\r\n", so a line of n bytes takes n plus its line count on
    // disk.
    if (length > 0 && (file == nullptr || !file->writeText(line->getText(), length))) {
        if (file == nullptr)
            errno = EBADF;
        status = XM_WRITE_FAILED;
    }
    // Only the text is cleared: the bytes behind it are zero already.
    if (length > 0)
        std::memset(line->getBuffer(length), 0, length);
    // The active line's cached length becomes 0 to match the emptied buffer.
    if (index == activeIndex) {
        lineLength = 0;
        knownLine = line;
    }
    return status;
}

// Trace messages are thrown away.
void CXmlCsvDb::trace(const char *, ...) {}

XMStatus CXmlCsvDb::putStringField(const char *name, const char *text) {
    // putField names the field in refuse's message when this value is refused.
    putField = name;
    return appendText(text);
}

XMStatus CXmlCsvDb::putNumericField(const char *name, double value) {
    putField = name;
    // Formatted without the C library's locale: a period, then replaced by
    // the configured separator.
    char number[64];
    std::to_chars_result result{};
    char *point = nullptr;
    // Whole values below 10^15 take the integer path. -0 is kept out of it, so the fixed15 path
    // keeps its sign. Example: 42.0 prints 42, then ".000000000000000", with point at the '.'.
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        // Whole numbers (keys, markers, counts) are most: their digits and
        // fifteen zeros, as the general form gives them.
        result = std::to_chars(number, number + 24, static_cast<int64_t>(value));
        point = result.ptr;
        std::memcpy(result.ptr, ".000000000000000", 16);
        result.ptr += 16;
    } else if (char *end = std::isfinite(value) ? fixed15(number, value) : nullptr; end != nullptr) {
        result.ptr = end;
    } else {
        // One byte is kept back for the terminator.
        result = std::to_chars(number, number + sizeof number - 1, value, std::chars_format::fixed, 15);
    }
    // Example: 1e300 needs 301 digits before the point, more than the buffer holds, so to_chars
    // fails and the field becomes an empty cell.
    if (result.ec != std::errc()) {
        trace("** Error ** Number out of range in field <%s>\n", name ? name : "");
        return appendNullAfterFailure();
    }
    *result.ptr = '\0';
    size_t length = static_cast<size_t>(result.ptr - number);
    if (point == nullptr)
        point = static_cast<char *>(std::memchr(number, '.', length));
    // A one-byte separator replaces the '.' in place, giving 42,000000000000000 for ','. A longer
    // one rebuilds the text around it.
    if (point != nullptr && decimalSeparatorLength == 1) {
        *point = decimalSeparator[0];
        point = nullptr;
    }
    if (point == nullptr)
        return appendValue(number, length);
    std::string text(number, point);
    text += decimalSeparator;
    text.append(point + 1, result.ptr);
    return appendValue(text.data(), text.size());
}

XMStatus CXmlCsvDb::putNumericField2(const char *name, double value) { return putNumericField(name, value); }

const std::string *CXmlCsvDb::formatted(FormatCache &cache, int64_t key, const SYSTEMTIME &st, bool date) {
    auto it = cache.find(key);
    // Each cache maps a packed key to its formatted text and returns a pointer into the map.
    if (it != cache.end())
        return &it->second;
    char text[64];
    // A result of 0 from the locale call means failure; nothing is cached, and the caller gets
    // null.
    if ((date ? GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, sizeof text)
              : GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, &st, nullptr,
                               text, sizeof text)) == 0)
        return nullptr;
    // When full, the cache is cleared completely rather than losing one entry.
    if (cache.size() >= kFormatsKept)
        cache.clear();
    return &cache.emplace(key, text).first->second;
}

XMStatus CXmlCsvDb::putDateTimeField(const char *name, int16_t year, int16_t month, int16_t day, int16_t hour,
                                     int16_t minute, int16_t second) {
    putField = name;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // Each part is cast to uint16_t and packed into its own 16-bit slot, so day d, month m and
    // year y give (y << 32) | (m << 16) | d, distinct for distinct values, negative ones included.
    int64_t dateKey = (static_cast<int64_t>(static_cast<uint16_t>(year)) << 32) |
                      (static_cast<int64_t>(static_cast<uint16_t>(month)) << 16) | static_cast<uint16_t>(day);
    int64_t timeKey = (static_cast<int64_t>(static_cast<uint16_t>(hour)) << 32) |
                      (static_cast<int64_t>(static_cast<uint16_t>(minute)) << 16) |
                      static_cast<uint16_t>(second);
    const std::string *date = formatted(dates, dateKey, st, true);
    // date points into dates and time into times. The second call can clear only times, so date
    // stays valid.
    const std::string *time = date != nullptr ? formatted(times, timeKey, st, false) : nullptr;
    if (date == nullptr || time == nullptr) {
        trace("** Error ** Incorrect datetime format in field <%s>\n", name ? name : "");
        return appendNullAfterFailure();
    }
    // Each part came from a 64-byte buffer and holds at most 63 characters, so both parts and the
    // blank fit in 129 bytes.
    char text[2 * 64 + 1];
    std::memcpy(text, date->data(), date->size());
    text[date->size()] = ' ';
    std::memcpy(text + date->size() + 1, time->data(), time->size());
    return appendValue(text, date->size() + 1 + time->size());
}

XMStatus CXmlCsvDb::putBooleanField(const char *name, int32_t flag) {
    putField = name;
    // A true flag is written as "1", a false one as "0".
    return appendValue(flag ? "1" : "0", 1);
}

XMStatus CXmlCsvDb::putNullField(const char *name) {
    putField = name;
    // A null value is an empty quoted cell.
    return appendValue("", 0);
}

XMStatus CXmlCsvDb::putMemoField(const char *name, const char *text) {
    putField = name;
    if (failed())
        return stopped();
    // Without an active table there is no record to take the offset.
    if (activeLine() == nullptr)
        return XM_NO_LINE_BUFFER;
    // The memo file of the table last written is looked up once.
    CTableFile *memo = memoFileTable == tablePath.getText() ? memoFile : nullptr;
    if (memo == nullptr) {
        CStrBuf memoPath;
        if (memoPathOf(memoPath) != XM_SUCCESS)
            return refuse(XM_NO_MEMORY, tablePath.getText());
        XMStatus status = openMemoFile(memoPath, &memo);
        if (status != XM_SUCCESS)
            return refuse(status, memoPath.getText());
        memoFileTable = tablePath.getText();
        memoFile = memo;
    }
    // endOffset counts bytes still buffered, so this is where the entry will start on disk.
    // Offsets past INT32_MAX are refused.
    int64_t offset = memo->endOffset();
    if (offset < 0 || offset > INT32_MAX) {
        trace("Error: CXmlCsvDb::putMemoField failed to get file position.\n");
        return appendNullAfterFailure();
    }
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    unsigned char word[kMemoLengthBytes];
    // Each entry is a length word followed by the text with its closing zero.
    if (!encodeMemoLength(length, word))
        return appendNullAfterFailure();
    // The cell first: a boundary that its key brings leaves the offset as
    // it is (it counts what is buffered), and a refused cell buffers nothing.
    char cell[24];
    char *end = std::to_chars(cell, cell + sizeof cell, offset).ptr;
    if (XMStatus status = appendValue(cell, static_cast<size_t>(end - cell)); status != XM_SUCCESS)
        return status;
    memo->buffer(reinterpret_cast<const char *>(word), sizeof word);
    memo->buffer(text, length + 1);
    // memoWaiting grows by the entry's size, for example kMemoLengthBytes + 4 for "abc".
    // commitRecord compares it with kMemoBlock to decide when a boundary is due.
    memoWaiting += sizeof word + length + 1;
    return XM_SUCCESS;
}
