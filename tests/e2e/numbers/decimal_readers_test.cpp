// Every reader of a decimal text in the product and the stand-ins gives the
// nearest double, as the C library's strtod gives it in the C locale: one
// generated table of texts through each reader, compared bit for bit.
#include "al_number.h"
#include "cdextractordb.h"
#include "dispformat.h"
#include "tlxvalue.h"
#include "vhparam.h"
#include "yy_exp.h"

#include "qkwin/numtext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

namespace {

struct Decimal {
    bool negative = false;
    std::string digits;   // the integer part, at least one digit
    std::string fraction; // the decimals, maybe none
    std::string exponent; // "e-5" and the like, maybe none
    std::string plain() const { return digits + (fraction.empty() ? "" : "." + fraction) + exponent; }
    std::string text() const { return (negative ? "-" : "") + plain(); }
};

// 1 to 17 significant digits with 0 to 6 decimals, of either sign (seeded: the
// same table every run), the cases, and the ends of the double's range.
std::vector<Decimal> decimalTable() {
    std::mt19937_64 random(20261217);
    auto digit = [&random](char low) { return static_cast<char>(low + random() % ('9' - low + 1)); };
    std::vector<Decimal> table;
    for (int significant = 1; significant <= 17; ++significant) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            for (int n = 0; n < 40; ++n) {
                std::string all(1, digit('1'));
                while (static_cast<int>(all.size()) < significant)
                    all += digit('0');
                Decimal d;
                d.negative = random() % 2 == 1;
                if (decimals >= significant) {
                    d.digits = "0";
                    d.fraction = std::string(decimals - significant, '0') + all;
                } else {
                    d.digits = all.substr(0, significant - decimals);
                    d.fraction = all.substr(significant - decimals);
                }
                table.push_back(d);
            }
        }
    }
    for (const char *text : {"4.92490", "90.3298", "42977311312.79158", "9316127091.499751", "27.128911",
                             "8839.8916", "0.1", "0.3", "9007199254740993", "123456789012345678"}) {
        std::string s = text;
        size_t point = s.find('.');
        table.push_back(
            {false, s.substr(0, point), point == std::string::npos ? "" : s.substr(point + 1), ""});
    }
    // The largest and smallest doubles, and what lies past them.
    table.push_back({false, "1", "7976931348623157", "e308"});
    table.push_back({true, "1", "7976931348623158", "e308"});
    table.push_back({false, "1", "8", "e308"});
    table.push_back({false, "2", "2250738585072014", "e-308"});
    table.push_back({false, "4", "9406564584124654", "e-324"});
    table.push_back({true, "2", "4703282292062328", "e-324"});
    table.push_back({false, "2", "4703282292062327", "e-324"});
    table.push_back({false, "1", "", "e-400"});
    table.push_back({false, "1" + std::string(308, '0'), "", ""});
    table.push_back({false, "17976931348623157" + std::string(292, '0'), "", ""});
    return table;
}

// The reference: strtod in the C locale.
double reference(const std::string &text) {
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    double v = strtod_l(text.c_str(), nullptr, c);
    freelocale(c);
    return v;
}

// A number with thousands separators, as a report shows it.
std::string grouped(const std::string &digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

double viaDomainExpression(const std::string &expression) {
    void *compiled = yy_exp_compile(expression.c_str(), malloc);
    yy_exp_run(compiled, YY_LONG, 0);
    if (compiled != YY_EXP_FALSE && compiled != YY_EXP_TRUE)
        free(compiled);
    const yy_value *r = yy_exp_last_result();
    return r != nullptr && r->type == YY_DOUBLE ? r->d : -1.0;
}

TEST(DecimalTexts, EveryReaderGivesTheNearestDoubleBitForBit) {
    struct Reading {
        std::string reader, text;
        double got, want;
    };
    std::vector<Reading> readings;
    auto read = [&readings](const char *reader, const std::string &text, double got, double want) {
        readings.push_back({reader, text, got, want});
    };
    for (const Decimal &d : decimalTable()) {
        const std::string text = d.text();
        const double want = reference(text);
        double got = -1;
        const char *end = qk::readDecimal(text.data(), text.data() + text.size(), got);
        read("readDecimal", text, end == text.data() + text.size() ? got : -1, want);
        read("strtodC", " \t" + text, qk::strtodC((" \t" + text).c_str()), want);
        read("Param (the request service's parameters)", text, double(Param(text.c_str())), want);
        // The ERP runtime: '.' or ',' as the separator, blanks around; VAL() of a domain expression.
        read("al_atof", " " + text + " ", al_atof((" " + text + " ").c_str()), want);
        std::string comma = text;
        if (size_t point = comma.find('.'); point != std::string::npos)
            comma[point] = ',';
        read("al_atof", comma, al_atof(comma.c_str()), want);
        read("VAL() of a domain expression", text, viaDomainExpression("val(\"" + text + "\")"), want);
        if (!d.exponent.empty() || d.digits.size() > 40)
            continue;
        // The texts of report values: no exponent; signs and separators as reports write them.
        const std::string sign = d.negative ? "-" : "";
        const std::string rest = d.fraction.empty() ? "" : "." + d.fraction;
        double body = -1;
        std::string shown = sign + grouped(d.digits) + rest;
        read("the body extractor's numbers", shown, parseNumberText(shown.c_str(), &body) ? body : -1, want);
        shown = grouped(d.digits) + rest + sign;
        read("the body extractor's numbers", shown, parseNumberText(shown.c_str(), &body) ? body : -1, want);
        if (d.negative) {
            shown = "(" + grouped(d.digits) + rest + ")";
            read("the body extractor's numbers", shown, parseNumberText(shown.c_str(), &body) ? body : -1,
                 want);
        }
        double table = -1;
        read("the text tables' values (engine stand-in)", " " + text + " ",
             tlx::parseNumber(" " + text + " ", tlx::ValueFormat{}, table) ? table : -1, want);
        if (d.negative)
            continue;
        // Unsigned texts: a domain expression's literal, a layout's font size (a float).
        if (!d.fraction.empty())
            read("a domain expression's literal", text, viaDomainExpression("(" + text + ")"), want);
        read("a layout's font size", text, lay::fontSizeOf("Courier(" + text + ")"),
             static_cast<float>(want));
    }
    size_t wrong = 0;
    for (const Reading &r : readings) {
        if (std::bit_cast<uint64_t>(r.got) == std::bit_cast<uint64_t>(r.want))
            continue;
        if (++wrong <= 20)
            ADD_FAILURE() << r.reader << " read \"" << r.text << "\" as " << std::hexfloat << r.got
                          << ", strtod as " << r.want;
    }
    EXPECT_EQ(wrong, 0u) << "of " << readings.size() << " readings";
}

} // namespace
