// COM data: BSTR, VARIANT and DATE.
#include "qkwin/com.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Byte count of the largest BSTR: its header and zero unit must still fit.
constexpr uint32_t kMaxBstrBytes = 0x7FFFFFF0u;

// The count word in front of the units.
uint32_t *bstrHeader(BSTR b) { return reinterpret_cast<uint32_t *>(b) - 1; }

// The civil date of a day number counted from 1970-01-01, and back.
void civilFromDays(int64_t z, int &year, unsigned &month, unsigned &day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The day count is shifted to years starting in March, so a leap day falls at the end of a
    // year. Worked through for z=0: doe=135080, yoe=369, doy=306 and mp=10. That gives day 1,
    // month 1 and year 369+1600+1=1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t daysFromCivil(int year, unsigned month, unsigned day) {
    // January and February count as part of the previous March-based year, which mirrors
    // civilFromDays. For example, 1900-01-01 gives -25567, and subtracting kDateEpoch turns that
    // into DATE day 2.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Day 0 of DATE, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kDateEpoch = -25569;
constexpr DATE kMinDate = -657434.0;        // 0100-01-01
constexpr DATE kMaxDate = 2958465.99999999; // 9999-12-31 23:59:59

unsigned daysInMonth(int year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The variant types this layer holds.
bool isServedType(VARTYPE vt) {
    // VariantClear, VariantCopy and VariantChangeType reject every other type with
    // DISP_E_BADVARTYPE or DISP_E_TYPEMISMATCH.
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_DATE:
    case VT_ERROR:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

std::u16string asciiWide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// The ASCII text of a BSTR; false when it holds anything else.
bool narrowAscii(BSTR b, std::string &out) {
    out.clear();
    for (UINT i = 0, n = SysStringLen(b); i < n; ++i) {
        // An embedded zero unit or any non-ASCII unit makes the whole string unconvertible, so no
        // text is ever silently truncated.
        if (b[i] == 0 || b[i] > 0x7F)
            return false;
        out += static_cast<char>(b[i]);
    }
    return true;
}

std::string trimmed(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool parseInteger(const std::string &text, long long &value) {
    std::string t = trimmed(text);
    if (t.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    // Only spaces and tabs are trimmed. The whole remaining text must be consumed without an
    // out-of-range error, so "12abc" or a value beyond the 64-bit range is rejected.
    value = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

bool parseDate(const std::string &text, DATE &value) {
    std::string t = trimmed(text);
    SYSTEMTIME st{};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int used = 0;
    // %n records how many characters were consumed, so trailing text after either accepted form
    // makes the parse fail. Range checks such as month 13 or Feb 30 are left to
    // SystemTimeToVariantTime.
    if (std::sscanf(t.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &used) == 6 &&
        used == static_cast<int>(t.size())) {
    } else if (std::sscanf(t.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &used) == 3 &&
               used == static_cast<int>(t.size())) {
        h = mi = s = 0;
    } else {
        return false;
    }
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return SystemTimeToVariantTime(&st, &value) != FALSE;
}

// The value of a variant as a 64-bit integer, for the numeric targets.
HRESULT integerOf(const VARIANT &v, long long &value) {
    switch (v.vt) {
    case VT_EMPTY:
        value = 0;
        return S_OK;
    case VT_I2:
        value = v.iVal;
        return S_OK;
    case VT_I4:
        value = v.lVal;
        return S_OK;
    case VT_BOOL:
        // VARIANT_TRUE is -1, so a true boolean converts to the integer -1.
        value = v.boolVal;
        return S_OK;
    case VT_DATE:
        // The comparison fails for NaN as well as for out-of-range values. llround rounds halves
        // away from zero, so 2.5 becomes 3.
        if (!(v.date >= -2147483648.0 && v.date <= 2147483647.0))
            return DISP_E_OVERFLOW;
        value = std::llround(v.date);
        return S_OK;
    case VT_BSTR: {
        std::string text;
        if (!narrowAscii(v.bstrVal, text) || !parseInteger(text, value))
            return DISP_E_TYPEMISMATCH;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toText(const VARIANT &v, USHORT flags, std::string &text) {
    switch (v.vt) {
    case VT_EMPTY:
        text.clear();
        return S_OK;
    case VT_I2:
        text = std::to_string(v.iVal);
        return S_OK;
    case VT_I4:
        text = std::to_string(v.lVal);
        return S_OK;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
        return S_OK;
    case VT_DATE: {
        SYSTEMTIME st{};
        if (!VariantTimeToSystemTime(v.date, &st))
            return DISP_E_OVERFLOW;
        char buf[64];
        // This format is the first one parseDate accepts, so a date converted to text converts
        // back to the same second.
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                      st.wHour, st.wMinute, st.wSecond);
        text = buf;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR *psz) {
    if (psz == nullptr)
        return nullptr;
    UINT n = 0;
    while (psz[n] != 0)
        ++n;
    return SysAllocStringLen(psz, n);
}

BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch) {
    // Capping the unit count keeps the 4-byte count word, the data and the terminating unit within
    // 32-bit sizes.
    if (cch > kMaxBstrBytes / sizeof(OLECHAR))
        return nullptr;
    uint32_t bytes = cch * static_cast<uint32_t>(sizeof(OLECHAR));
    auto *block = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    *block = bytes;
    BSTR text = reinterpret_cast<BSTR>(block + 1);
    if (pch != nullptr)
        std::memcpy(text, pch, bytes);
    else
        std::memset(text, 0, bytes);
    text[cch] = 0;
    return text;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr)
        std::free(bstrHeader(bstrString));
}

UINT SysStringLen(BSTR pbstr) { return pbstr == nullptr ? 0 : *bstrHeader(pbstr) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : *bstrHeader(bstr); }

void VariantInit(VARIANTARG *pvarg) {
    if (pvarg == nullptr)
        return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG *pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    // A variant of an unhandled type is left as it is instead of being reset.
    if (!isServedType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    else if ((pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) && pvarg->punkVal != nullptr)
        pvarg->punkVal->Release();
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    // Returning early keeps VariantClear on the destination from freeing the very string or object
    // that would be copied.
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!isServedType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // The copy owns its own string or reference before the destination is touched. An allocation
    // failure therefore leaves the destination unchanged.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal != nullptr) {
        copy.punkVal->AddRef();
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    // The result is built separately and only moved into pvargDest after success, so a failed
    // conversion leaves the destination as it was.
    VARIANT result;
    VariantInit(&result);
    if (vt == pvarSrc->vt) {
        HRESULT hr = VariantCopy(&result, pvarSrc);
        if (FAILED(hr))
            return hr;
    } else {
        long long n = 0;
        HRESULT hr = S_OK;
        switch (vt) {
        case VT_EMPTY:
            break;
        case VT_I2:
            hr = integerOf(*pvarSrc, n);
            if (SUCCEEDED(hr) && (n < -32768 || n > 32767))
                hr = DISP_E_OVERFLOW;
            // On overflow the truncated value is stored but discarded, because a failed hr returns
            // before the result is used.
            result.iVal = static_cast<SHORT>(n);
            break;
        case VT_I4:
            hr = integerOf(*pvarSrc, n);
            if (SUCCEEDED(hr) && (n < INT32_MIN || n > INT32_MAX))
                hr = DISP_E_OVERFLOW;
            result.lVal = static_cast<LONG>(n);
            break;
        case VT_BOOL:
            // String-to-bool accepts "True" or "False" in any letter case, or an integer. For
            // example, " 2 " gives VARIANT_TRUE and "0" gives VARIANT_FALSE.
            if (pvarSrc->vt == VT_BSTR) {
                std::string text;
                if (!narrowAscii(pvarSrc->bstrVal, text)) {
                    hr = DISP_E_TYPEMISMATCH;
                } else if (std::string t = trimmed(text); strcasecmp(t.c_str(), "True") == 0) {
                    n = 1;
                } else if (strcasecmp(t.c_str(), "False") == 0) {
                    n = 0;
                } else if (!parseInteger(t, n)) {
                    hr = DISP_E_TYPEMISMATCH;
                }
            } else {
                hr = integerOf(*pvarSrc, n);
            }
            result.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_DATE:
            if (pvarSrc->vt == VT_BSTR) {
                std::string text;
                if (!narrowAscii(pvarSrc->bstrVal, text) || !parseDate(text, result.date))
                    hr = DISP_E_TYPEMISMATCH;
            } else {
                hr = integerOf(*pvarSrc, n);
                // Integers become whole days from 1899-12-30. For example, 3000000 is past
                // kMaxDate and reports DISP_E_OVERFLOW.
                result.date = static_cast<DATE>(n);
                if (SUCCEEDED(hr) && (result.date < kMinDate || result.date > kMaxDate))
                    hr = DISP_E_OVERFLOW;
            }
            break;
        case VT_BSTR: {
            std::string text;
            // Strings, nulls, errors and object types have no text form here. Their conversions to
            // VT_BSTR fail with DISP_E_TYPEMISMATCH.
            hr = toText(*pvarSrc, wFlags, text);
            if (SUCCEEDED(hr)) {
                std::u16string wide = asciiWide(text);
                result.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
                if (result.bstrVal == nullptr)
                    hr = E_OUTOFMEMORY;
            }
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if ((pvarSrc->vt != VT_UNKNOWN && pvarSrc->vt != VT_DISPATCH) || pvarSrc->punkVal == nullptr) {
                hr = DISP_E_TYPEMISMATCH;
            } else {
                void *object = nullptr;
                // The new interface pointer comes with its own reference, which the result variant
                // then owns.
                hr = pvarSrc->punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                                      &object);
                if (FAILED(hr))
                    hr = DISP_E_TYPEMISMATCH;
                result.punkVal = static_cast<IUnknown *>(object);
            }
            break;
        default:
            hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr))
            return hr;
        result.vt = vt;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

INT SystemTimeToVariantTime(const SYSTEMTIME *lpSystemTime, DATE *pvtime) {
    if (lpSystemTime == nullptr || pvtime == nullptr)
        return FALSE;
    const SYSTEMTIME &st = *lpSystemTime;
    // Only years 100 through 9999 with real calendar days are accepted, matching kMinDate and
    // kMaxDate.
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
        return FALSE;
    double days = static_cast<double>(daysFromCivil(st.wYear, st.wMonth, st.wDay) - kDateEpoch);
    double fraction = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / 86400.0;
    // Before day 0 the fraction still counts forward from midnight.
    *pvtime = days < 0 ? days - fraction : days + fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME *lpSystemTime) {
    if (lpSystemTime == nullptr || !(vtime >= kMinDate && vtime <= kMaxDate + 1e-9))
        return FALSE;
    double whole = std::trunc(vtime);
    // Using the absolute fraction undoes the sign convention of SystemTimeToVariantTime. For
    // example, -1.25 yields day -1 and 21600 seconds, which is 06:00.
    auto seconds = static_cast<int64_t>(std::llround(std::fabs(vtime - whole) * 86400.0));
    auto day = static_cast<int64_t>(whole);
    // Rounding can reach a full day, as with 0.9999999. That value becomes midnight of the next
    // day rather than 24:00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    int year = 0;
    unsigned month = 0, dayOfMonth = 0;
    civilFromDays(day + kDateEpoch, year, month, dayOfMonth);
    if (year < 100 || year > 9999)
        return FALSE;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(dayOfMonth);
    // The offset is kept non-negative before the final modulo, with Sunday as 0. DATE day 0 gives
    // -25569, whose remainder -5 becomes 6, a Saturday.
    st.wDayOfWeek = static_cast<WORD>(((day + kDateEpoch) % 7 + 7 + 4) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    *lpSystemTime = st;
    return TRUE;
}

} // extern "C"
