// Reading a number written as text: the least the resource loader needs.
#include "al_number.h"

#include <cmath>

// Accepts leading spaces, an optional sign, digits with an optional "." or "," fraction, an
// optional exponent and trailing spaces. Anything else, or no digit at all, gives 0 rather than a
// partial value. For example, " -1,5e2 " gives -150, but "12abc" gives 0.
double al_atof(const char *text) {
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ')
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    double value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        value = value * 10 + (*p - '0');
    if (*p == '.' || *p == ',') {
        p++;
        double scale = 0.1;
        for (; *p >= '0' && *p <= '9'; p++, digits = true, scale /= 10)
            value += (*p - '0') * scale;
    }
    if (!digits)
        return 0;
    if (*p == 'e' || *p == 'E') {
        p++;
        bool eneg = false;
        if (*p == '-' || *p == '+')
            eneg = *p++ == '-';
        if (!(*p >= '0' && *p <= '9'))
            return 0;
        int e = 0;
        // Exponent digits stop being added once e reaches 10000, so a long exponent cannot
        // overflow the int.
        for (; *p >= '0' && *p <= '9'; p++)
            if (e < 10000)
                e = e * 10 + (*p - '0');
        value *= std::pow(10.0, eneg ? -e : e);
    }
    while (*p == ' ')
        p++;
    if (*p)
        return 0;
    return negative ? -value : value;
}
