// Numbers written as text.
#include "al_number.h"

#include "al_user.h"

#include "qkwin/numtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The text's own syntax: spaces, a sign, digits with '.' or ',' as the
// separator, an exponent, spaces; anything else, or an exponent letter without
// digits, makes the whole text 0. The number itself is read as the nearest
// double, with '.' in place of a ','.
double al_atof(const char *text) {
    // A null text reads as 0.
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ')
        p++;
    std::string number;
    if (*p == '-' || *p == '+')
        number += *p++;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        number += *p;
    // A comma is accepted as the separator and becomes '.', so "  -1,5e3 " is read as "-1.5e3",
    // giving -1500.
    if (*p == '.' || *p == ',') {
        p++;
        number += '.';
        for (; *p >= '0' && *p <= '9'; p++, digits = true)
            number += *p;
    }
    // digits is set by digits on either side of the separator, so ".5" and "5." are accepted,
    // while "." or "-" alone give 0.
    if (!digits)
        return 0;
    if (*p == 'e' || *p == 'E') {
        number += *p++;
        if (*p == '-' || *p == '+')
            number += *p++;
        if (!(*p >= '0' && *p <= '9'))
            return 0;
        for (; *p >= '0' && *p <= '9'; p++)
            number += *p;
    }
    while (*p == ' ')
        p++;
    if (*p)
        return 0;
    double value = 0;
    qk::readDecimal(number.data(), number.data() + number.size(), value);
    return value;
}

int al_sig_decimals(double value) {
    // For |value| below 1 the answer is 14; otherwise it is floor(14.45 - log10|value|). 123.4
    // gives floor(12.36) = 12, 1e9 gives 5, and values near 1e15 go negative.
    if (value > -1 && value < 1)
        return 14;
    return static_cast<int>(std::floor(14.45 - std::log10(std::fabs(value))));
}

namespace {

// Rows are rounding modes 0 to 2; columns are the precision index k from al_round_to. Mode 0
// rounds away only when the fraction is nearly 1, so it truncates while absorbing representation
// error. Mode 1 rounds halves away from zero, with a threshold just under 0.5. Mode 2 rounds away
// unless the fraction is tiny.
const double kTolerance[3][11] = {
    {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999, 0.99999999, 0.999999999, 0.9999999999,
     0.99999999999},
    {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999, 0.4999999, 0.49999999, 0.499999999, 0.4999999999},
    {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08, 1e-09, 1e-10, 1e-11},
};

// Ten to the power, in factors of 1e9 and a remainder power.
double scale(double value, int decimals, bool up) {
    // Going up with non-negative decimals multiplies and going down divides; negative decimals
    // swap the two. For decimals 12 going up, value is multiplied by 1e9 and then by 1e3.
    int n = std::abs(decimals);
    bool multiply = (decimals >= 0) == up;
    for (; n >= 9; n -= 9)
        value = multiply ? value * 1e9 : value / 1e9;
    double rest = std::pow(10.0, n);
    return multiply ? value * rest : value / rest;
}

bool roundsAway(double d, int k, int mode) {
    switch (mode) {
    case 0:
        return d > kTolerance[0][k];
    case 1:
        return d >= kTolerance[1][k];
    case 2:
        return d > kTolerance[2][k];
    default:
        // Unknown modes never round away, so they truncate toward zero.
        return false;
    }
}

} // namespace

int al_round_to(double *result, double value, int decimals, int mode) {
    if (!result)
        return -1;
    // k counts the decimals of precision left beyond the requested ones. If none are left, -1 is
    // returned and result is not written. k is capped at 10 to index kTolerance.
    int k = al_sig_decimals(value) - decimals;
    if (k < 0)
        return -1;
    if (k > 10)
        k = 10;
    double v = scale(value, decimals, true);
    // Negative values mirror the positive case with ceil, so rounding is symmetric about zero. For
    // 2.675 with 2 decimals in mode 1, k = 14 - 2 = 12, capped to 10. The scaled value is about
    // 267.5, and its fraction, even a hair below 0.5, is at least 0.4999999999, so the result is
    // 2.68.
    if (v >= 0) {
        double f = std::floor(v);
        v = roundsAway(v - f, k, mode) ? f + 1 : f;
    } else {
        double c = std::ceil(v);
        v = roundsAway(c - v, k, mode) ? c - 1 : c;
    }
    *result = scale(v, decimals, false);
    return 0;
}

double al_round(double value, int decimals, int mode) {
    double result;
    // On failure the input comes back unrounded.
    return al_round_to(&result, value, decimals, mode) == 0 ? result : value;
}

int al_dblcmp(double a, double b, double epsilon) {
    // The 0.9999 factor lets a difference of exactly epsilon count despite floating error: 1.1 and
    // 1.0 with epsilon 0.1 differ by 0.10000000000000009 and give 1.
    if (a - b >= 0.9999 * epsilon)
        return 1;
    if (b - a >= 0.9999 * epsilon)
        return -1;
    return 0;
}

void al_dbl_to_text(double value, char *output, int decimals) {
    // A negative count means 6 decimals.
    if (decimals < 0)
        decimals = 6;
    // Counts of 7 or more, and any count for magnitudes of 1e9 and up, are capped by
    // al_sig_decimals, so no digits beyond double precision are printed.
    if (decimals >= 7) {
        decimals = std::min(decimals, al_sig_decimals(value));
    } else {
        // The 1e-9 nudge away from zero makes values stored just under a rounding boundary round
        // as written.
        value += value < 0 ? -1e-9 : 1e-9;
        if (std::fabs(value) >= 1e9)
            decimals = std::min(decimals, al_sig_decimals(value));
    }
    if (decimals < 0)
        decimals = 0;
    char digits[400];
    int point = 0, negative = 0;
    // fcvt_r gives the digits and the position of the decimal point; if it fails, "0" is written.
    if (fcvt_r(value, decimals, &point, &negative, digits, sizeof digits) != 0) {
        strcpy(output, "0");
        return;
    }
    int n = static_cast<int>(strlen(digits));
    // Trailing zeros are dropped: 1.5 with 2 decimals comes back as "150" with point 1 and is
    // printed as "1.5".
    while (n > 0 && digits[n - 1] == '0')
        n--;
    // If no digits are left, or the first digit lies more than six places after the point, "0" is
    // printed.
    if (n == 0 || point < -6) {
        strcpy(output, "0");
        return;
    }
    char *o = output;
    if (negative)
        *o++ = '-';
    int used = 0;
    for (int i = 0; i < point; i++)
        *o++ = i < n ? digits[used++] : '0';
    // For 0.05 with 2 decimals the digits are "5" with point -1. A "0", the point, one zero for
    // the gap and then "5" give "0.05".
    if (used < n) {
        if (point <= 0)
            *o++ = '0';
        *o++ = '.';
        for (int i = point; i < 0; i++)
            *o++ = '0';
        while (used < n)
            *o++ = digits[used++];
    }
    *o = '\0';
}

void al_ltos(int32_t value, char *output) {
    char buffer[12];
    int n = 0;
    // Digit by digit from the signed value, so the most negative one needs no negation.
    int32_t v = value;
    // For -120 the digits collect as "021"; the sign and then the reversed digits give "-120". The
    // 12-byte buffer holds the ten digits of any int32_t.
    do {
        buffer[n++] = static_cast<char>('0' + std::abs(v % 10));
        v /= 10;
    } while (v != 0);
    char *o = output;
    if (value < 0)
        *o++ = '-';
    while (n > 0)
        *o++ = buffer[--n];
    *o = '\0';
}

int al_strrpos(const char *text, const char *pattern) {
    // Returns the 1-based start of the last match, or 0 for no match, null input or an empty
    // pattern. In "abcabc" the last "bc" starts at index 4, so 5 is returned.
    if (!text || !pattern || !*pattern)
        return 0;
    size_t tl = strlen(text), pl = strlen(pattern);
    // Starts at the last index where the whole pattern fits; a pattern longer than the text has no
    // candidates.
    for (size_t i = tl >= pl ? tl - pl + 1 : 0; i-- > 0;)
        if (memcmp(text + i, pattern, pl) == 0)
            return static_cast<int>(i + 1);
    return 0;
}

namespace {

char userChar(char al_user_rec::*field, char fallback) {
    // Zero in the user record means unset, so the fallback is used.
    char c = al_user()->*field;
    return c ? c : fallback;
}

} // namespace

char *al_edit(const char *number, const char *mask, char *output) {
    // Mask characters: '9' is a digit or '0', 'Z' a digit or fill or sign, '+' and '-' sign
    // places, 'D' and 'T' the user's radix and thousands characters, 'V' an unprinted decimal
    // boundary, parentheses wrap negatives and a leading '*' selects asterisk fill. On success
    // output is returned; otherwise overflow characters are written and null is returned.
    char overflowCh = userChar(&al_user_rec::overflow_ch, '!');
    // Clean the number: leading spaces and zeros skipped, "-" anywhere makes it negative, the first
    // space after the start ends it.
    const char *p = number;
    // Leading zeros go too, so "007" becomes "7" and "0.5" becomes ".5".
    while (*p == ' ' || *p == '0')
        p++;
    bool negative = false;
    std::string clean;
    for (; *p && *p != ' '; p++) {
        if (*p == '-')
            negative = true;
        else
            clean += *p;
    }
    std::string intDigits, fracDigits;
    bool inFraction = false;
    // A second separator or any character other than a digit rejects the number with a single
    // overflow character.
    for (char c : clean) {
        if (c == '.' || c == ',') {
            if (inFraction) {
                output[0] = overflowCh;
                output[1] = '\0';
                return nullptr;
            }
            inFraction = true;
        } else if (c >= '0' && c <= '9') {
            (inFraction ? fracDigits : intDigits) += c;
        } else {
            output[0] = overflowCh;
            output[1] = '\0';
            return nullptr;
        }
    }
    while (!fracDigits.empty() && fracDigits.back() == '0')
        fracDigits.pop_back();

    bool checkProtect = *mask == '*';
    if (checkProtect)
        mask++;
    char fill = checkProtect ? '*' : ' ';
    bool plus = strchr(mask, '+') != nullptr;
    bool parens = strchr(mask, '(') != nullptr || strchr(mask, ')') != nullptr;
    // A negative number shows '(' when the mask has parentheses and '-' otherwise. A positive one
    // shows '+' if the mask has one, '*' under check protection, and a space otherwise.
    char sign = negative ? (parens ? '(' : '-') : (plus ? '+' : (checkProtect ? '*' : ' '));
    char radix = userChar(&al_user_rec::radixchar, 'D');
    char thousep = userChar(&al_user_rec::thousep, 'T');

    // The boundary between the integer and the fraction part.
    size_t len = strlen(mask), boundary = len;
    // The boundary lies at ')', just after 'V', or at a sign that follows a digit position.
    // Without any of these the whole mask is integer; 'D' does not set it.
    bool seenDigit = false;
    for (size_t i = 0; i < len; i++) {
        char c = mask[i];
        if (c == ')') {
            boundary = i;
            break;
        }
        if (c == 'V') {
            boundary = i + 1;
            break;
        }
        if ((c == '+' || c == '-') && seenDigit) {
            boundary = i;
            break;
        }
        if (c == '9' || c == 'Z')
            seenDigit = true;
    }
    // A sign as the last mask character after the boundary holds the sign and takes no fraction
    // digit.
    bool trailingSign = len > boundary && (mask[len - 1] == '+' || mask[len - 1] == '-');
    size_t fracEnd = trailingSign ? len - 1 : len;
    size_t fracPositions = 0;
    for (size_t i = boundary; i < fracEnd; i++)
        if (strchr("9Z+-", mask[i]))
            fracPositions++;
    // Fraction digits beyond the available positions are cut off, not rounded.
    if (fracDigits.size() > fracPositions)
        fracDigits.resize(fracPositions);

    // Output positions: the mask without "V".
    std::string out(len, ' ');
    std::string outMask(len, ' ');
    size_t outLen = 0;
    std::vector<size_t> position(len);
    // position maps each mask index to its output index. 'V' produces no output, so the result is
    // shorter than the mask by the number of 'V's.
    for (size_t i = 0; i < len; i++) {
        position[i] = outLen;
        if (mask[i] != 'V')
            outMask[outLen++] = mask[i];
    }
    out.resize(outLen);
    bool signShown = false, closeShown = false;
    // The sign goes to the first position that asks for it; later sign positions get the fill
    // character.
    auto showSign = [&]() -> char {
        if (signShown)
            return fill;
        signShown = true;
        return sign;
    };

    // Fraction part, left to right.
    size_t fd = 0;
    // For "-12.5" with mask "ZZ9V99-" the boundary is 4. This loop writes '5', '0' and the
    // trailing '-'. The integer loop then writes '2', '1' and a space, giving " 1250-".
    for (size_t i = boundary; i < len; i++) {
        char c = mask[i];
        if (c == 'V')
            continue;
        char &o = out[position[i]];
        bool digitsLeft = fd < fracDigits.size();
        bool ninesLeft = false;
        // A separator in the fraction is printed while fraction digits or later '9' positions
        // remain; otherwise it becomes a space or the sign.
        for (size_t j = i + 1; j < fracEnd && !ninesLeft; j++)
            ninesLeft = mask[j] == '9';
        if (i == len - 1 && trailingSign) {
            o = showSign();
        } else if (c == '9') {
            o = digitsLeft ? fracDigits[fd++] : '0';
        } else if (c == 'Z' || c == '+' || c == '-') {
            if (digitsLeft)
                o = fracDigits[fd++];
            else
                o = (c == 'Z' && !trailingSign) ? ' ' : showSign();
        } else if (c == 'D' || c == 'T' || c == ',' || c == '.') {
            if (digitsLeft || ninesLeft)
                o = c == 'D' ? radix : c == 'T' ? thousep : c;
            else
                o = (c != ',' && c != '.' && !trailingSign) ? ' ' : showSign();
        } else if (c == ')') {
            if (negative && parens) {
                o = ')';
                closeShown = true;
            } else {
                o = fill;
            }
        } else if (c == '(') {
            o = negative ? showSign() : fill;
        } else {
            o = c;
        }
    }

    // Integer part, right to left.
    size_t left = intDigits.size();
    // Digits are taken from the right end of intDigits.
    for (size_t i = boundary; i-- > 0;) {
        char c = mask[i];
        if (c == 'V')
            continue;
        char &o = out[position[i]];
        bool digitsLeft = left > 0;
        bool ninesLeft = false;
        for (size_t j = 0; j < i && !ninesLeft; j++)
            ninesLeft = mask[j] == '9';
        if (c == '9') {
            o = digitsLeft ? intDigits[--left] : '0';
        } else if (c == 'Z' || c == '+' || c == '-') {
            o = digitsLeft ? intDigits[--left] : showSign();
        } else if (c == 'D' || c == 'T' || c == ',' || c == '.') {
            if (digitsLeft || ninesLeft)
                o = c == 'D' ? radix : c == 'T' ? thousep : c;
            else
                o = showSign();
        } else if (c == '(') {
            o = negative ? showSign() : fill;
        } else if (c == ')') {
            if (negative && parens) {
                o = ')';
                closeShown = true;
            } else {
                o = fill;
            }
        } else {
            o = c;
        }
    }

    // Overflow is a nonzero digit left unplaced, as with "123" in mask "Z9", or a negative number
    // whose sign or closing parenthesis found no place. The whole output is then filled with the
    // overflow character, which is '!' when the user record sets none.
    bool overflow = intDigits.find_first_not_of('0', 0) < left;
    if (negative && (!signShown || (parens && !closeShown)))
        overflow = true;
    if (overflow) {
        memset(output, overflowCh, outLen);
        output[outLen] = '\0';
        return nullptr;
    }
    memcpy(output, out.data(), outLen);
    output[outLen] = '\0';
    return output;
}
