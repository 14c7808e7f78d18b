/*
 * Sets the ERP runtime up once for the fuzz targets and takes it back to that state after each
 * input. init builds $KSE below the scratch root, clears the runtime's variables, starts it and
 * last takes a mark of permanent memory. reset clears the runtime's resettable tables, puts back
 * the locale and LANG, and releases memory to that mark, so init must run before any reset.
 * memoryStream gives the runtime a read stream over bytes through a heap Source record whose
 * address is the stream's handle, and closeStream frees that record.
 */
#include "erp_runtime.h"

#include "fuzzsupport.h"

#include "al_log.h"
#include "al_strm.h"
#include "al_testhooks.h"
#include "al_testhooks_alloc.h"
#include "al_testhooks_event.h"
#include "al_testhooks_tss.h"
#include "al_user.h"
#include "ipc_testhooks.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace qk::fuzz::erp {

namespace {

// The same folder writeKse writes to, since writeFile works relative to the scratch root.
std::string g_kse;
// Taken after the runtime's start-up, so reset keeps what start-up took and frees only what the
// inputs took.
MemPermanentMark g_mark;
std::optional<std::string> g_lang; // LANG at init (nullopt: unset)

// The runtime's variables (as the unit tests' fixture lists them) and those its readers consult.
constexpr const char *kUnset[] = {"KSE_REM",       "KSE_TMP",
                                  "KSE_NAME",      "KSE_USER",
                                  "KSE_LANG",      "KSE_LOCALE",
                                  "KSE_COMPNR",    "PACKAGE_COMB",
                                  "DEBUG_LEVEL",   "USERNAME",
                                  "LOGNAME",       "BMASK",
                                  "NEWBIDI",       "USE_BMASK_AS_ABSOLUTE",
                                  "QK_TIME_SCALE", "ENABLE_ALL_LOGS",
                                  "TSSABORT",      "SH_TABLE",
                                  "SORT_TABLE",    "UNI_2_NAT",
                                  "NAT_2_UNI",     "LOAD_UNI_MAP",
                                  "KSE_EVENTLIB"};

} // namespace

void init(const char *progname) {
    g_kse = scratchRoot() + "/kse";
    fs::create_directories(g_kse + "/log");
    fs::create_directories(g_kse + "/tmp");
    fs::create_directories(g_kse + "/lib");
    // Cleared first, so the caller's environment cannot steer the runtime before KSE, USER and
    // CORE are set.
    for (const char *name : kUnset)
        unsetenv(name);
    setenv("KSE", g_kse.c_str(), 1);
    setenv("USER", "fuzz", 1);
    setenv("CORE", "1", 1);
    // Saved before anything runs, so reset can restore LANG exactly, including its absence.
    if (const char *lang = getenv("LANG"))
        g_lang = lang;
    al_user_reset_for_test(); // the record's defaults: user "root", language '2'
    al_log_open(progname, 0);
    // Called before the mark, so anything these first calls keep in permanent memory survives each
    // reset.
    kse_root();
    kse_tmp_dir();
    g_mark = mem_permanent_mark();
}

std::string writeKse(const std::string &rel, const std::string &content) {
    return writeFile("kse/" + rel, content);
}

void removeKse(const std::string &rel) {
    std::error_code ec;
    // The error_code overload means a missing path is not an error and nothing throws.
    fs::remove_all(g_kse + "/" + rel, ec);
}

void reset() {
    tss_locale_reset_for_test();
    al_explode_reset_for_test();
    al_resource_reset_for_test();
    ipc_reset_for_test();
    ev_reset_for_test();
    std::setlocale(LC_ALL, "C");
    if (g_lang)
        setenv("LANG", g_lang->c_str(), 1);
    else
        unsetenv("LANG");
    // Done last, after the resets above have dropped their tables.
    mem_permanent_release(g_mark);
}

// Example: text "a=1\n#x\n b = 2\na\n" with stops "=" gives "a", "b"; " b = 2" cuts at '=' to "b
// ", loses the blank, and the second "a" is a repeat.
std::vector<std::string> lineKeys(const std::string &text, const char *stops, size_t max) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < text.size() && keys.size() < max) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end; start then passes size and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t b = line.find_first_not_of(" \t");
        // Blank and comment lines are skipped and do not count towards max.
        if (b == std::string::npos || line[b] == '#' || line[b] == '!')
            continue;
        size_t e = line.find_first_of(stops, b);
        std::string key = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        // A field holding a NUL byte is cut at it, so the key matches what a C-string reader would
        // see.
        key.resize(strnlen(key.c_str(), key.size()));
        // Dropping '\r' makes text with CRLF line ends give the same keys.
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r'))
            key.pop_back();
        bool seen = false;
        // The repeat check is linear, but keys never hold more than max entries.
        for (const std::string &k : keys)
            seen |= k == key;
        if (!key.empty() && !seen)
            keys.push_back(key);
    }
    return keys;
}

bool plainFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

namespace {

// The bytes, their count, and how many have been read so far.
struct Source {
    const uint8_t *data;
    size_t size, at;
};

int readMemory(intptr_t handle, void *buf, int count) {
    auto *s = reinterpret_cast<Source *>(handle);
    // The request is clamped to the bytes left; once all are read this returns 0.
    size_t n = std::min(static_cast<size_t>(count), s->size - s->at);
    memcpy(buf, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

} // namespace

STRM *memoryStream(const uint8_t *data, size_t size) {
    auto *src = new Source{data, size, 0};
    // The Source's address is the stream's handle, with a 512-byte buffer and only a read
    // function; if no stream is made, the Source is freed here.
    STRM *s = stream_new(reinterpret_cast<intptr_t>(src), "r", 0, 512, readMemory, nullptr, nullptr, nullptr,
                         nullptr);
    if (!s)
        delete src;
    return s;
}

void closeStream(STRM *stream) {
    if (!stream)
        return;
    auto *src = reinterpret_cast<Source *>(stream->handle);
    // Dropping the close function keeps sclose from closing the handle, which holds a Source
    // address, not a descriptor; the Source is deleted only once sclose is done with the stream.
    stream->close_fn = nullptr;
    sclose(stream);
    delete src;
}

} // namespace qk::fuzz::erp
