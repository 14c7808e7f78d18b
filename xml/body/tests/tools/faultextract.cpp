// faultextract: extracts a report once for every failure point in turn and
// checks what each failed extraction leaves, for the test that no failure
// inside a report leaves a record cut or in some tables only.
//
//   faultextract put|full|limit walk|beside LAYOUT REPORT GOOD
//
// put: the n-th record call to the row store (a begin, a put of any type, a
// commit) is refused (through faultyrowstore, which the body extractor binds
// in place of the row store); full: the n-th write to a file of the database
// folder writes half its bytes and every later one finds the disk full;
// limit: the n-th write fails as past a file size limit. n runs from 1 until
// an extraction meets no failure. walk: the records are written as the walk
// reaches them; beside: the first pass runs beside the walk and the walk
// writes into staged tables.
//
// After each failed extraction: its answer is a failure; every table's lines
// are whole, and every table holds the same records, 0 to K-1, where K is
// what the error log says the tables keep; every memo cell points at an
// entry of the memo file and every entry has its cell; GOOD (a report of the
// same layout) appended then succeeds and reads back whole after them.
// Prints "points N" and a line for each rule broken; exits 0 when it ran.
#include "bdbindings.h"
#include "bdruntime.h"
#include "cdataparser.h"
#include "cdconverter.h"
#include "laapi.h"
#include "ownlog.h"

#include "qkwin/library.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class WriteFault { none, full, limit };

std::mutex writeLock;
WriteFault writeMode = WriteFault::none;
std::string writeFolder;
long writeFailAt = 0, writesSeen = 0;
bool writeFired = false, diskFull = false;

bool inWriteFolder(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strncmp(target, writeFolder.c_str(), writeFolder.size()) == 0;
}

} // namespace

// Every write of this process and of the libraries it loads comes here
// (the program exports the name); writes to files of the database folder
// fail as armed.
extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t count) {
    using Fn = ssize_t (*)(int, const void *, size_t);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "write"));
    if (fd > 2) {
        std::unique_lock<std::mutex> hold(writeLock);
        if (writeMode != WriteFault::none && inWriteFolder(fd)) {
            if (diskFull) {
                errno = ENOSPC;
                return -1;
            }
            if (++writesSeen == writeFailAt) {
                writeFired = true;
                if (writeMode == WriteFault::limit) {
                    errno = EFBIG;
                    return -1;
                }
                diskFull = true;
                if (count > 1)
                    return next(fd, data, count / 2);
                errno = ENOSPC;
                return -1;
            }
        }
    }
    return next(fd, data, count);
}

namespace {

std::string readFile(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A text table: the lines' cells (quoted, TAB-separated, CR LF ended); why
// it is not whole records only, in cut.
std::vector<std::vector<std::string>> readTable(const std::string &text, std::string &cut) {
    std::vector<std::vector<std::string>> lines;
    if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0)
        cut = "the table ends without a line end";
    std::vector<std::string> line;
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                cell += text[++i];
            else if (c == '"')
                quoted = false;
            else
                cell += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\t') {
            line.push_back(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line.push_back(cell);
            cell.clear();
            lines.push_back(line);
            line.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    for (size_t r = 1; r < lines.size() && cut.empty(); ++r)
        if (lines[r].size() != lines[0].size())
            cut = "line " + std::to_string(r) + " has " + std::to_string(lines[r].size()) + " of " +
                  std::to_string(lines[0].size()) + " cells";
    return lines;
}

// What the database folder holds: each table's record numbers, and the
// rules it breaks.
struct Contents {
    std::vector<std::vector<long>> keys;
    std::vector<std::string> problems;
};

Contents readDatabase(const std::string &folder, int tables) {
    Contents out;
    // The memo columns, from schema.ini: table, column.
    std::vector<std::pair<int, size_t>> memoColumns;
    std::istringstream schema(readFile(folder + "schema.ini"));
    std::string line;
    int section = -1;
    while (std::getline(schema, line)) {
        if (line.rfind("[R_KXTable_", 0) == 0)
            section = std::atoi(line.c_str() + 11);
        else if (line.rfind("Col", 0) == 0 && line.find(" LongChar") != std::string::npos)
            memoColumns.emplace_back(section, std::strtoul(line.c_str() + 3, nullptr, 10) - 1);
    }
    const std::string memo = readFile(folder + "R.mmo");
    std::map<unsigned long, bool> entries; // start -> referenced
    for (size_t at = 0; at + 4 <= memo.size();) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(memo[at + i])) << (8 * i);
        entries[at] = false;
        at += 4 + length;
        if (at > memo.size())
            out.problems.push_back("the memo file ends inside an entry");
    }
    for (int j = 0; j < tables; ++j) {
        const std::string name = "R_KXTable_" + std::to_string(j) + ".csv";
        std::string cut;
        auto lines = readTable(readFile(folder + name), cut);
        if (!cut.empty())
            out.problems.push_back(name + ": " + cut);
        std::vector<long> keys;
        for (size_t r = 1; r < lines.size(); ++r) {
            keys.push_back(std::atol(lines[r].empty() ? "-1" : lines[r][0].c_str()));
            for (const auto &[table, column] : memoColumns) {
                if (table != j || column >= lines[r].size() || lines[r][column].empty())
                    continue;
                auto entry = entries.find(std::strtoul(lines[r][column].c_str(), nullptr, 10));
                if (entry == entries.end())
                    out.problems.push_back(name + ": a memo cell points at no entry");
                else
                    entry->second = true;
            }
        }
        out.keys.push_back(keys);
    }
    for (const auto &[start, referenced] : entries)
        if (!referenced)
            out.problems.push_back("memo entry at " + std::to_string(start) + " has no record");
    return out;
}

// The number of records that the log says the tables keep; -1 when it says none.
long keptInLog(const std::string &log) {
    if (log.find("keep none") != std::string::npos)
        return 0;
    size_t at = log.rfind("keep the ");
    if (at == std::string::npos)
        return -1;
    return std::atol(log.c_str() + at + 9);
}

std::vector<long> upTo(long n) {
    std::vector<long> k;
    for (long i = 0; i < n; ++i)
        k.push_back(i);
    return k;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: faultextract put|full|limit walk|beside LAYOUT REPORT GOOD\n");
        return 2;
    }
    const std::string mode = argv[1];
    const bool beside = std::strcmp(argv[2], "beside") == 0;
    const char *root = std::getenv("QK_ROOT");
    const char *bin = QK_BIN_DIR;
    if (root == nullptr || !bd::startLibrary())
        return 2;
    // The body extractor binds the faulty row store, which passes on to the real one.
    const fs::path libs = fs::path(root) / "faultlibs";
    fs::remove_all(libs);
    fs::create_directories(libs);
    fs::create_symlink(fs::path(bin) / "qklayoutreader.so", libs / "qklayoutreader.so");
    fs::create_symlink(fs::path(QK_TEST_HELPERS) / "faultyrowstore.so", libs / "qkrowstore.so");
    ::setenv("QK_REAL_ROWSTORE", (fs::path(bin) / "qkrowstore.so").c_str(), 1);
    bd::setLibraryFolder((libs.string() + "/").c_str());
    HMODULE la = LoadLibraryA(bd::layoutReaderPath());
    HMODULE rs = LoadLibraryA(bd::rowStorePath());
    auto laInit = reinterpret_cast<PFN_LAInitConverter>(GetProcAddress(la, "LAInitConverter"));
    auto laExtract = reinterpret_cast<PFN_LAExtractLayout>(GetProcAddress(la, "LAExtractLayout"));
    auto laTables = reinterpret_cast<PFN_LAGetNumDBTable>(GetProcAddress(la, "LAGetNumDBTable"));
    auto arm = reinterpret_cast<void (*)(long)>(GetProcAddress(rs, "faultArm"));
    auto fired = reinterpret_cast<int (*)()>(GetProcAddress(rs, "faultFired"));
    LAHANDLE layout = 0;
    int32_t tables = 0;
    if (laInit == nullptr || laExtract == nullptr || laTables == nullptr || arm == nullptr ||
        fired == nullptr || laInit(&layout) != LA_SUCCESS || laExtract(layout, argv[3]) != LA_SUCCESS ||
        laTables(layout, &tables) != LA_SUCCESS) {
        std::fprintf(stderr, "faultextract: no layout from %s or no faulty row store\n", argv[3]);
        return 2;
    }
    const std::string folder = (fs::path(root) / "faultdb").string() + "/";
    writeFolder = folder;
    const fs::path logFolder = fs::path(root) / "log";
    auto extract = [&](const char *xml, int *status) {
        CDConverter converter('e');
        CDataParser parser;
        if (beside)
            parser.passBesideFrom(0);
        *status = converter.extractData(layout, xml, folder.c_str(), "R", parser);
    };
    auto fresh = [&] {
        fs::remove_all(folder);
        fs::create_directories(folder);
        CDConverter converter('e');
        return converter.createTables(layout, folder.c_str(), "R", 0) == BD_SUCCESS;
    };
    // What the good report alone gives.
    int status = 0;
    if (!fresh())
        return 2;
    extract(argv[5], &status);
    Contents good = readDatabase(folder, tables);
    if (status != BD_SUCCESS || !good.problems.empty() || good.keys.empty() || good.keys[0].empty()) {
        std::fprintf(stderr, "faultextract: the good report does not extract whole (%d)\n", status);
        return 2;
    }
    const long goodRecords = static_cast<long>(good.keys[0].size());

    long points = 0, shown = 0;
    auto problem = [&](long n, const std::string &what) {
        if (++shown <= 40)
            std::printf("failure point %ld: %s\n", n, what.c_str());
    };
    for (long n = 1;; ++n) {
        if (!fresh())
            return 2;
        uintmax_t logged = ownlog::size(logFolder);
        bool hit = false;
        if (mode == "put") {
            arm(n);
            extract(argv[4], &status);
            hit = fired() != 0;
            arm(0);
        } else {
            {
                std::lock_guard<std::mutex> hold(writeLock);
                writeMode = mode == "full" ? WriteFault::full : WriteFault::limit;
                writeFailAt = n;
                writesSeen = 0;
                writeFired = diskFull = false;
            }
            extract(argv[4], &status);
            std::lock_guard<std::mutex> hold(writeLock);
            hit = writeFired;
            writeMode = WriteFault::none;
            diskFull = false;
        }
        if (!hit) {
            if (status != BD_SUCCESS)
                problem(n, "no failure met, but the extraction answered " + std::to_string(status));
            break;
        }
        ++points;
        if (status == BD_SUCCESS)
            problem(n, "the extraction answered success");
        Contents after = readDatabase(folder, tables);
        for (const std::string &p : after.problems)
            problem(n, p);
        long kept = keptInLog(ownlog::from(logFolder, logged));
        if (kept < 0)
            problem(n, "the log does not say what the tables keep");
        for (int j = 0; j < tables; ++j)
            if (after.keys[static_cast<size_t>(j)] != upTo(kept))
                problem(n, "table " + std::to_string(j) + " holds " +
                               std::to_string(after.keys[static_cast<size_t>(j)].size()) +
                               " records, not the first " + std::to_string(kept) + " that the log names");
        // A good report appended after it reads back whole.
        extract(argv[5], &status);
        Contents appended = readDatabase(folder, tables);
        if (status != BD_SUCCESS)
            problem(n, "the report appended after it answered " + std::to_string(status));
        for (const std::string &p : appended.problems)
            problem(n, "after the append: " + p);
        std::vector<long> expected = upTo(kept);
        for (long k = 0; k < goodRecords; ++k)
            expected.push_back(k);
        for (int j = 0; j < tables; ++j)
            if (appended.keys[static_cast<size_t>(j)] != expected)
                problem(n, "after the append, table " + std::to_string(j) + " is not whole records");
    }
    std::printf("points %ld\nproblems %ld\n", points, shown);
    return 0;
}
