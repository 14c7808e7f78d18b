// The user's locale, read from the registry (see qkwin/locale.h), and the
// date and time formatting that follows it. There is no locale database:
// the configured values apply to the user's locale; another LCID, or
// LOCALE_NOUSEROVERRIDE, gets the built-in defaults, which keep files the same
// on every machine. Day and month names are English.
#include "qkwin/locale.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "registry_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Implements the ANSI locale entry points (code pages, LCIDs, locale info, date and time
// formatting and the intl profile section) on top of a registry database under the state root.
// Settings of the International key go through intlRegistryValue, which caches each read until
// this process writes, QK_ROOT changes or the registry files' stamp changes. intlValue adds the
// built-in defaults, and setting chooses between configured values and defaults depending on
// whether the request names the user's locale. Date and time requests split a picture with
// parsePicture, render it with formatDate or formatTime, and copy the result out through putText.
// Code pages have their own cache, filled once per QK_ROOT value.
constexpr LCTYPE kLocaleUseCpAcp = 0x40000000;
// Picture flag that makes GetDateFormatA use the sYearMonth picture.
constexpr DWORD kDateYearMonth = 0x00000008;
constexpr DWORD kDateReadingOrder = 0x00000030; // DATE_LTRREADING | DATE_RTLREADING
// Used whenever Locale is unset or cannot be parsed; it matches the first entry of kLanguages and
// the built-in Locale default.
constexpr LCID kDefaultLcid = 0x409;
// Fallback for the ACP, and through it for the OEMCP, when their values are missing or out of
// range.
constexpr UINT kDefaultCodePage = 1252;

// Read under HKEY_CURRENT_USER for every International setting.
const char *const kIntlKey = "Control Panel\\International";
// Read under HKEY_LOCAL_MACHINE for the ACP and OEMCP values.
const char *const kCodePageKey = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";

// Indexed by dayOfWeek, so Sunday must stay first; the three-letter forms are the first three
// characters of each name.
const char *const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
// Indexed by wMonth - 1; abbreviations are likewise the first three characters.
const char *const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

struct Language {
    LCID lcid;
    const char *iso;    // two-letter code
    const char *abbrev; // three-letter abbreviation
    const char *name;
};

// Order matters: languageOf returns the first match, so the first entry is the final fallback and
// the first entry sharing low ten bits answers for unlisted variants.
const Language kLanguages[] = {
    {0x409, "en", "ENU", "English (United States)"},
    {0x809, "en", "ENG", "English (United Kingdom)"},
    {0x407, "de", "DEU", "German (Germany)"},
    {0x807, "de", "DES", "German (Switzerland)"},
    {0xC07, "de", "DEA", "German (Austria)"},
    {0x40C, "fr", "FRA", "French (France)"},
    {0x411, "ja", "JPN", "Japanese (Japan)"},
    {0x40A, "es", "ESP", "Spanish (Spain, Traditional Sort)"},
    {0xC0A, "es", "ESN", "Spanish (Spain, International Sort)"},
    {0x410, "it", "ITA", "Italian (Italy)"},
    {0x416, "pt", "PTB", "Portuguese (Brazil)"},
    {0x816, "pt", "PTG", "Portuguese (Portugal)"},
    {0x413, "nl", "NLD", "Dutch (Netherlands)"},
    {0x41D, "sv", "SVE", "Swedish (Sweden)"},
    {0x406, "da", "DAN", "Danish (Denmark)"},
    {0x414, "nb", "NOR", "Norwegian, Bokmal (Norway)"},
    {0x40B, "fi", "FIN", "Finnish (Finland)"},
    {0x415, "pl", "PLK", "Polish (Poland)"},
    {0x405, "cs", "CSY", "Czech (Czech Republic)"},
    {0x40E, "hu", "HUN", "Hungarian (Hungary)"},
    {0x419, "ru", "RUS", "Russian (Russia)"},
    {0x41F, "tr", "TRK", "Turkish (Turkey)"},
    {0x408, "el", "ELL", "Greek (Greece)"},
    {0x412, "ko", "KOR", "Korean (Korea)"},
    {0x804, "zh", "CHS", "Chinese (Simplified, PRC)"},
    {0x404, "zh", "CHT", "Chinese (Traditional, Taiwan)"},
};

// The language of an LCID: an exact entry, else the first of its primary
// language, else English (United States).
const Language &languageOf(LCID lcid) {
    // Only the low 16 bits are compared. Example: 0x1009 has no exact entry; its low ten bits,
    // 0x009, first match 0x409, so the answer is ENU.
    LCID lang = lcid & 0xffff;
    for (const auto &l : kLanguages)
        if (l.lcid == lang)
            return l;
    for (const auto &l : kLanguages)
        if ((l.lcid & 0x3ff) == (lang & 0x3ff))
            return l;
    return kLanguages[0];
}

// Whether machine state may be read. In a test process without its own root
// the built-in defaults answer instead of aborting: these are only reads.
bool stateAvailable() {
    // True when QK_ROOT is set and non-empty, or when QK_REQUIRE_ROOT is unset; an empty QK_ROOT
    // counts as no root.
    const char *root = std::getenv("QK_ROOT");
    return (root && *root) || !std::getenv("QK_REQUIRE_ROOT");
}

// A string value of the registry, cut at its first NUL. A registry that does
// not exist yet is not created just to be read.
std::optional<std::string> readRegString(HKEY root, const char *path, const char *name) {
    if (!stateAvailable())
        return std::nullopt;
    // Checking registry.db first keeps RegOpenKeyExA from being reached on a root that has no
    // database yet.
    struct stat st {};
    if (::stat((qk::stateRoot() + "/registry.db").c_str(), &st) != 0)
        return std::nullopt;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::string value;
    bool found = qk::regReadString(key, name, value);
    RegCloseKey(key);
    // A missing key or value yields nullopt, which callers turn into a built-in default.
    return found ? std::optional<std::string>(value) : std::nullopt;
}

// Declared ahead because intlValue and userLcid use these before their definitions, and
// intlDefault calls back into intlValue.
std::optional<std::string> intlDefault(const char *name);
std::optional<std::string> intlRegistryValue(const char *name);

LCID parseLcid(const std::string &text) {
    char *end = nullptr;
    // Parsed as hex, so "00000409" gives 0x409. Empty text, trailing characters or zero fall back
    // to kDefaultLcid.
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    return (!text.empty() && *end == '\0' && v != 0 && v <= 0xffffffffUL) ? static_cast<LCID>(v)
                                                                          : kDefaultLcid;
}

LCID userLcid() {
    // Reads the registry alone, without intlValue's defaults; an unset Locale gives kDefaultLcid,
    // which equals the built-in default.
    auto text = intlRegistryValue("Locale");
    return text ? parseLcid(*text) : kDefaultLcid;
}

// The International key is read for every date, time and number the system
// formats, so its values are kept until the registry's files change (a write
// by any process changes the database or its write-ahead log).
struct IntlCache {
    std::mutex mutex;
    // registryStamp's last result; cached values stay valid while it is unchanged.
    std::string stamp;
    // Last seen registryWriteGeneration, which moves when this process writes the registry.
    uint64_t generation = 0;
    // QK_ROOT at the last check; a different root forces a new stamp.
    std::string root;
    // Time of the last stamp check, which bounds how long another process's write can go unseen.
    std::chrono::steady_clock::time_point checked;
    // Results per name, with absent values cached as nullopt, so a missing setting is not read
    // again on every call.
    std::map<std::string, std::optional<std::string>> values;
};

// Combines the root with the inode, size and modification time of the database and its write-ahead
// log; a missing file adds "|-", so creating or removing either file also changes the stamp.
std::string registryStamp() {
    std::string root = qk::stateRoot();
    std::string stamp = root;
    for (const char *suffix : {"/registry.db", "/registry.db-wal"}) {
        struct stat st {};
        if (::stat((root + suffix).c_str(), &st) == 0)
            stamp += "|" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        else
            stamp += "|-";
    }
    return stamp;
}

std::optional<std::string> intlRegistryValue(const char *name) {
    if (!stateAvailable())
        return std::nullopt;
    // Allocated once and never destroyed, so calls made during static destruction still find a
    // live cache.
    static IntlCache *cache = new IntlCache;
    // A write of this process shows at once; another process's write within
    // a second (the files are looked at no more often than that).
    const char *env = std::getenv("QK_ROOT");
    const std::string rootNow = env ? env : "";
    auto now = std::chrono::steady_clock::now();
    uint64_t generation = qk::detail::registryWriteGeneration();
    std::lock_guard lock(cache->mutex);
    // The stamp is recomputed on a new generation, a new root or after a second; values are
    // dropped only when the stamp really differs.
    if (generation != cache->generation || cache->root != rootNow ||
        now - cache->checked > std::chrono::seconds(1)) {
        std::string stamp = registryStamp();
        if (stamp != cache->stamp) {
            cache->values.clear();
            cache->stamp = stamp;
        }
        cache->generation = generation;
        cache->root = rootNow;
        cache->checked = now;
    }
    auto it = cache->values.find(name);
    if (it == cache->values.end())
        it = cache->values.emplace(name, readRegString(HKEY_CURRENT_USER, kIntlKey, name)).first;
    return it->second;
}

// A value of the International key, or its built-in default when unset
// (a populated International key has them all).
std::optional<std::string> intlValue(const char *name) {
    if (auto v = intlRegistryValue(name))
        return v;
    return intlDefault(name);
}

// Pieces of a format picture: fields (a picture letter repeated) and literal text.
struct Piece {
    char letter = 0; // 0 for literal text
    // Run length of the letter, for example 4 for "dddd"; unused for literals.
    int count = 0;
    // Literal text with quotes already resolved; empty for fields.
    std::string text;
};

// Splits a picture into runs of one letter from letters and literal text. Quoted text is literal,
// and '' stands for one quote both inside and outside quotes. An unterminated quote runs to the
// end. Example: "h 'o''clock'" with "hHmst" gives field h×1, then literal " o'clock".
std::vector<Piece> parsePicture(const std::string &fmt, const char *letters) {
    std::vector<Piece> out;
    // Merges into a preceding literal, so two fields are always separated by at most one literal
    // piece, which separatorOf relies on.
    auto literal = [&](const std::string &text) {
        if (!out.empty() && out.back().letter == 0)
            out.back().text += text;
        else
            out.push_back(Piece{0, 0, text});
    };
    size_t i = 0, n = fmt.size();
    while (i < n) {
        char c = fmt[i];
        if (c == '\'') {
            if (i + 1 < n && fmt[i + 1] == '\'') { // '' is one quote
                literal("'");
                i += 2;
                continue;
            }
            std::string text;
            ++i;
            while (i < n) {
                if (fmt[i] == '\'') {
                    if (i + 1 < n && fmt[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += fmt[i++];
            }
            literal(text);
        } else if (std::strchr(letters, c)) {
            // Counts the run: "MMMM" becomes one piece with count 4.
            size_t j = i;
            while (j < n && fmt[j] == c)
                ++j;
            out.push_back(Piece{c, static_cast<int>(j - i), {}});
            i = j;
        } else {
            literal(std::string(1, c));
            ++i;
        }
    }
    return out;
}

// The text between the first two adjacent fields whose letters are in 'between'.
std::string separatorOf(const std::string &fmt, const char *letters, const char *between) {
    // Example: "yyyy-MM-dd" with "dMy" gives "-", and "HH:mm:ss" with "hHms" gives ":"; a picture
    // without two such fields gives "".
    auto pieces = parsePicture(fmt, letters);
    for (size_t i = 1; i + 1 < pieces.size(); ++i)
        if (pieces[i].letter == 0 && pieces[i - 1].letter && std::strchr(between, pieces[i - 1].letter) &&
            pieces[i + 1].letter && std::strchr(between, pieces[i + 1].letter))
            return pieces[i].text;
    return "";
}

std::optional<std::string> intlDefault(const char *name) {
    static const struct {
        const char *name;
        const char *value;
    } kDefaults[] = {
        {"sDecimal", "."},
        {"sThousand", ","},
        {"sShortDate", "yyyy-MM-dd"},
        {"sLongDate", "dddd, MMMM d, yyyy"},
        {"sTimeFormat", "HH:mm:ss"},
        {"s1159", "AM"},
        {"s2359", "PM"},
        {"Locale", "00000409"},
        {"sYearMonth", "MMMM yyyy"},
    };
    // A null name has no default. Names are matched without regard to case.
    if (!name)
        return std::nullopt;
    for (const auto &d : kDefaults)
        if (::strcasecmp(d.name, name) == 0)
            return std::string(d.value);
    // sLanguage follows the user's LCID rather than a fixed text.
    if (::strcasecmp(name, "sLanguage") == 0)
        return std::string(languageOf(userLcid()).abbrev);
    // sDate and sTime are derived from the picture in effect, whether configured or default; the
    // dereference cannot meet an empty value because sShortDate and sTimeFormat both have built-in
    // defaults.
    if (::strcasecmp(name, "sDate") == 0)
        return separatorOf(*intlValue("sShortDate"), "dMyg", "dMy");
    if (::strcasecmp(name, "sTime") == 0)
        return separatorOf(*intlValue("sTimeFormat"), "hHmst", "hHms");
    return std::nullopt;
}

// The twelve key names GetProfileStringA lists for the intl section.
const char *const kIntlNames[] = {"Locale",     "sLanguage", "sDecimal",    "sThousand",
                                  "sShortDate", "sLongDate", "sTimeFormat", "s1159",
                                  "s2359",      "sDate",     "sTime",       "sYearMonth"};

// Answers with text the way the locale functions do: characters including
// the NUL; with cch 0 only the size.
int putText(const std::string &text, LPSTR out, int cch) {
    // Counts the terminating NUL. "AM" needs 3, so cch 0 returns 3, cch 2 fails with
    // ERROR_INSUFFICIENT_BUFFER, and cch 3 copies it.
    int needed = static_cast<int>(text.size() + 1);
    if (cch == 0)
        return needed;
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.c_str(), static_cast<size_t>(needed));
    return needed;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; validDate checks the month before it calls this.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The Gregorian day of the week, 0 = Sunday; the caller's wDayOfWeek is not trusted.
int dayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year. Example, 2024-01-01: y becomes
    // 2023, 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, which is Monday.
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

bool validDate(const SYSTEMTIME &st) {
    // Only years 1601 to 30827 and real days pass: 2023-02-29 fails, 2024-02-29 passes.
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= daysInMonth(st.wYear, st.wMonth);
}

bool validTime(const SYSTEMTIME &st) {
    // Date fields are not examined, so GetTimeFormatA accepts any date.
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

SYSTEMTIME localNow() {
    // Wall-clock time converted with the process's local time zone; milliseconds come from the
    // nanosecond part.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
    return st;
}

std::string number(int value, int width) {
    char buf[16];
    // Zero-pads to width, so number(5, 2) is "05"; a wider value is not cut, so number(2024, 1) is
    // "2024".
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

std::string formatDate(const std::string &fmt, const SYSTEMTIME &st) {
    std::string out;
    for (const Piece &p : parsePicture(fmt, "dMyg")) {
        switch (p.letter) {
        case 0:
            out += p.text;
            break;
        case 'd':
            // One or two d give the day at that minimum width; three give the weekday's first
            // three letters, four or more the full name.
            if (p.count <= 2)
                out += number(st.wDay, p.count);
            else {
                const char *name = kDayNames[dayOfWeek(st.wYear, st.wMonth, st.wDay)];
                out += p.count == 3 ? std::string(name, 3) : std::string(name);
            }
            break;
        case 'M':
            if (p.count <= 2)
                out += number(st.wMonth, p.count);
            else {
                const char *name = kMonthNames[st.wMonth - 1];
                out += p.count == 3 ? std::string(name, 3) : std::string(name);
            }
            break;
        case 'y':
            // y and yy take the year modulo 100, so 2005 gives "5" or "05"; three or more letters
            // give the full year.
            out += p.count <= 2 ? number(st.wYear % 100, p.count) : number(st.wYear, 1);
            break;
        case 'g':
            // Every g run, whatever its length, gives the same era text.
            out += "A.D.";
            break;
        }
    }
    return out;
}

// Time pictures; a field that the flags drop takes the literal text before it
// along (or, for a leading field, the text after it).
std::string formatTime(const std::string &fmt, const SYSTEMTIME &st, DWORD flags, const std::string &am,
                       const std::string &pm) {
    // pending holds literal text seen since the last written field and is output only when another
    // field is written or at the end; emitted records whether any field has been written.
    std::string out, pending;
    bool emitted = false, dropNextLiteral = false;
    for (const Piece &p : parsePicture(fmt, "hHmst")) {
        if (p.letter == 0) {
            if (dropNextLiteral)
                dropNextLiteral = false;
            else
                pending += p.text;
            continue;
        }
        dropNextLiteral = false;
        // TIME_NOMINUTESORSECONDS drops both minutes and seconds, TIME_NOSECONDS only seconds.
        bool drop = (p.letter == 'm' && (flags & TIME_NOMINUTESORSECONDS)) ||
                    (p.letter == 's' && (flags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS))) ||
                    (p.letter == 't' && (flags & TIME_NOTIMEMARKER));
        // Example: "hh:mm:ss tt" at 14:05:09 with TIME_NOSECONDS clears the ':' before ss and
        // gives "02:05 PM". With "tt hh:mm" and TIME_NOTIMEMARKER, the leading marker goes
        // together with the space after it.
        if (drop) {
            if (emitted)
                pending.clear();
            else
                dropNextLiteral = true;
            continue;
        }
        out += pending;
        pending.clear();
        emitted = true;
        // Runs longer than two are treated as two.
        int width = p.count >= 2 ? 2 : 1;
        switch (p.letter) {
        case 'h':
            // TIME_FORCE24HOURFORMAT makes h behave like H; otherwise hours 0 and 12 both show as
            // 12.
            if (flags & TIME_FORCE24HOURFORMAT)
                out += number(st.wHour, width);
            else
                out += number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
            break;
        case 'H':
            out += number(st.wHour, width);
            break;
        case 'm':
            out += number(st.wMinute, width);
            break;
        case 's':
            out += number(st.wSecond, width);
            break;
        case 't': {
            const std::string &marker = st.wHour < 12 ? am : pm;
            // A single t keeps only the marker's first character, so "PM" becomes "P".
            out += p.count == 1 ? marker.substr(0, 1) : marker;
            break;
        }
        }
    }
    // Literal text after the last written field stays in the output.
    return out + pending;
}

// Whether a request names the user's locale, whose configured values apply.
bool isUserLocale(LCID locale) {
    // Neutral (0), LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and any LCID whose low 16 bits equal
    // the user's all count as the user's locale.
    LCID lang = locale & 0xffff;
    return lang == 0 || lang == LOCALE_USER_DEFAULT || lang == LOCALE_SYSTEM_DEFAULT ||
           lang == (userLcid() & 0xffff);
}

LCID effectiveLcid(LCID locale) {
    LCID lang = locale & 0xffff;
    // Default identifiers resolve to the user's LCID for language lookups; any other value passes
    // through unchanged.
    return (lang == 0 || lang == LOCALE_USER_DEFAULT || lang == LOCALE_SYSTEM_DEFAULT) ? userLcid() : locale;
}

// A setting of the International key when it applies, else its built-in default.
std::string setting(bool user, const char *name) {
    // Outside the user's locale, configured values are skipped entirely; a name with neither a
    // value nor a default gives an empty string.
    auto v = user ? intlValue(name) : intlDefault(name);
    return v ? *v : std::string();
}

// Cached code pages and the QK_ROOT they were read for; valid stays false until the first read.
struct CodePages {
    std::mutex mutex;
    bool valid = false;
    std::string root;
    UINT acp = kDefaultCodePage;
    UINT oem = kDefaultCodePage;
};

UINT parseCodePage(const std::optional<std::string> &text, UINT fallback) {
    if (!text || text->empty())
        return fallback;
    char *end = nullptr;
    unsigned long v = std::strtoul(text->c_str(), &end, 10);
    // Accepts decimal 1 to 65535 with nothing after it: "1252" gives 1252, while "0" or "12x" give
    // fallback.
    return (*end == '\0' && v > 0 && v < 65536) ? static_cast<UINT>(v) : fallback;
}

// The code pages are asked for on every text conversion: read once per root.
void codePages(UINT &acp, UINT &oem) {
    // Never destroyed, like the International cache.
    static CodePages *cache = new CodePages;
    if (!stateAvailable()) {
        // Without machine state, both code pages are kDefaultCodePage.
        acp = oem = kDefaultCodePage;
        return;
    }
    const char *env = std::getenv("QK_ROOT");
    std::string root = env ? env : "";
    std::lock_guard lock(cache->mutex);
    // Rebuilt only for a new QK_ROOT value, not on registry writes.
    if (!cache->valid || cache->root != root) {
        cache->acp = parseCodePage(readRegString(HKEY_LOCAL_MACHINE, kCodePageKey, "ACP"), kDefaultCodePage);
        // A missing OEMCP takes the ACP just read, not kDefaultCodePage.
        cache->oem = parseCodePage(readRegString(HKEY_LOCAL_MACHINE, kCodePageKey, "OEMCP"), cache->acp);
        cache->root = root;
        cache->valid = true;
    }
    acp = cache->acp;
    oem = cache->oem;
}

} // namespace

extern "C" {

UINT GetACP(void) {
    UINT acp, oem;
    codePages(acp, oem);
    return acp;
}

UINT GetOEMCP(void) {
    UINT acp, oem;
    codePages(acp, oem);
    return oem;
}

LCID GetUserDefaultLCID(void) { return userLcid(); }

// The system LCID is the user's, because only the user's International key is read.
LCID GetSystemDefaultLCID(void) { return userLcid(); }

LANGID GetUserDefaultLangID(void) { return static_cast<LANGID>(userLcid() & 0xffff); }

LANGID GetSystemDefaultLangID(void) { return static_cast<LANGID>(GetSystemDefaultLCID() & 0xffff); }

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
    // A null buffer is allowed only with cchData 0, which asks for the size.
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        // LOCALE_NOUSEROVERRIDE, or a locale other than the user's, selects the built-in defaults.
        bool user = !(LCType & LOCALE_NOUSEROVERRIDE) && isUserLocale(Locale);
        LCID lcid = effectiveLcid(Locale);
        std::string text;
        // kLocaleUseCpAcp and LOCALE_NOUSEROVERRIDE are masked off so they do not change which
        // value is asked for; an unknown type fails with ERROR_INVALID_FLAGS.
        switch (LCType & ~(LOCALE_NOUSEROVERRIDE | kLocaleUseCpAcp)) {
        case LOCALE_SDECIMAL:
            text = setting(user, "sDecimal");
            break;
        case LOCALE_STHOUSAND:
            text = setting(user, "sThousand");
            break;
        case LOCALE_SSHORTDATE:
            text = setting(user, "sShortDate");
            break;
        case LOCALE_SLONGDATE:
            text = setting(user, "sLongDate");
            break;
        case LOCALE_STIMEFORMAT:
            text = setting(user, "sTimeFormat");
            break;
        case LOCALE_SDATE:
            // Taken from the short date picture in effect; a configured sDate is not read here.
            text = separatorOf(setting(user, "sShortDate"), "dMyg", "dMy");
            break;
        case LOCALE_STIME:
            text = separatorOf(setting(user, "sTimeFormat"), "hHmst", "hHms");
            break;
        case LOCALE_SABBREVLANGNAME:
            // For the user's locale, a configured sLanguage comes first; otherwise the table's
            // abbreviation for the effective LCID is used.
            text = user ? setting(true, "sLanguage") : languageOf(lcid).abbrev;
            break;
        case LOCALE_SISO639LANGNAME:
            // The ISO and full names always come from the table, whatever the override flag.
            text = languageOf(lcid).iso;
            break;
        case LOCALE_SLANGUAGE:
            text = languageOf(lcid).name;
            break;
        case LOCALE_IDEFAULTANSICODEPAGE:
            // Both code page answers ignore the requested locale.
            text = std::to_string(GetACP());
            break;
        case LOCALE_IDEFAULTCODEPAGE:
            text = std::to_string(GetOEMCP());
            break;
        default:
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        return putText(text, lpLCData, cchData);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

bool qk::isValidDateTime(const SYSTEMTIME &st) { return validDate(st) && validTime(st); }

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD pictureFlags = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE | kDateYearMonth);
    // Fails on unknown flags, on more than one picture flag (x & (x - 1) is nonzero when two bits
    // are set, as with DATE_SHORTDATE | DATE_LONGDATE), and on a picture flag combined with an
    // explicit format.
    if ((dwFlags & ~(pictureFlags | kDateReadingOrder | LOCALE_NOUSEROVERRIDE)) ||
        (pictureFlags & (pictureFlags - 1)) || (lpFormat && pictureFlags)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A null date means the current local date; formatting ignores the caller's wDayOfWeek.
    SYSTEMTIME st = lpDate ? *lpDate : localNow();
    if (!validDate(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        std::string picture;
        if (lpFormat) {
            picture = lpFormat;
        } else {
            bool user = !(dwFlags & LOCALE_NOUSEROVERRIDE) && isUserLocale(Locale);
            // With no picture flag, sShortDate is used.
            picture = setting(user, pictureFlags == DATE_LONGDATE    ? "sLongDate"
                                    : pictureFlags == kDateYearMonth ? "sYearMonth"
                                                                     : "sShortDate");
        }
        return putText(formatDate(picture, st), lpDateStr, cchDate);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                        TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE;
    if (dwFlags & ~known) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A null time means now; only the time fields are checked.
    SYSTEMTIME st = lpTime ? *lpTime : localNow();
    if (!validTime(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        bool user = !(dwFlags & LOCALE_NOUSEROVERRIDE) && isUserLocale(Locale);
        std::string picture = lpFormat ? std::string(lpFormat) : setting(user, "sTimeFormat");
        // The AM and PM markers follow the same override choice as the picture, even when lpFormat
        // is given.
        std::string text = formatTime(picture, st, dwFlags, setting(user, "s1159"), setting(user, "s2359"));
        return putText(text, lpTimeStr, cchTime);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                        DWORD nSize) {
    // Without a buffer nothing can be written, so the answer is 0.
    if (!lpReturnedString || nSize == 0)
        return 0;
    try {
        bool intl = lpAppName && ::strcasecmp(lpAppName, "intl") == 0;
        if (!lpAppName || !lpKeyName) {
            // A list of section names, or of the key names of a section: each
            // ends in a NUL, and one more NUL ends the list.
            std::vector<std::string> names;
            // The only section is intl; any other named section has no keys and gives only the
            // final NUL.
            if (!lpAppName)
                names.push_back("intl");
            else if (intl)
                for (const char *name : kIntlNames)
                    names.push_back(name);
            std::string list;
            for (const auto &n : names)
                list += n + '\0';
            // A list that fits returns its length without the final NUL.
            if (list.size() + 1 <= nSize) {
                std::memcpy(lpReturnedString, list.data(), list.size());
                lpReturnedString[list.size()] = '\0';
                return static_cast<DWORD>(list.size());
            }
            // Truncation keeps nSize - 2 characters and ends with two NULs. Example: "intl\0"
            // needs 6 bytes; with nSize 5 the buffer holds "int" and two NULs, and 3 is returned.
            if (nSize >= 2) {
                std::memcpy(lpReturnedString, list.data(), nSize - 2);
                lpReturnedString[nSize - 2] = '\0';
                lpReturnedString[nSize - 1] = '\0';
                return nSize - 2;
            }
            lpReturnedString[0] = '\0';
            return 0;
        }
        std::optional<std::string> value;
        // Only the intl section has values, and its keys fall back to the built-in defaults
        // through intlValue; every other section gets lpDefault.
        if (intl)
            value = intlValue(lpKeyName);
        if (!value) {
            // The default loses its trailing blanks.
            std::string def = lpDefault ? lpDefault : "";
            while (!def.empty() && def.back() == ' ')
                def.pop_back();
            value = def;
        }
        // Values longer than nSize - 1 are cut, and the returned count excludes the NUL.
        size_t n = std::min<size_t>(value->size(), nSize - 1);
        std::memcpy(lpReturnedString, value->data(), n);
        lpReturnedString[n] = '\0';
        return static_cast<DWORD>(n);
    } catch (const std::bad_alloc &) {
        // nSize is at least 1 here, so the first byte can always be written.
        lpReturnedString[0] = '\0';
        return 0;
    }
}

} // extern "C"
