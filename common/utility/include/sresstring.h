// Message texts built from templates with numbered variables %1 to %n, and
// printf-style templates rewritten into numbered ones.
#pragma once

#include "piarray.h"
#include "sstring.h"

#include <cstdint>

// A message template and its variables.
//
// In the template "%" followed by a number from 1 on is replaced by that
// variable; a marker whose variable was not added is dropped (and reported
// as a mismatch when assertions are on for "sresstring"). "^^" gives one "^"; a single "^" is dropped. A "%"
// before anything but a digit from 1 to 9 stays as it is.
class SResString {
  public:
    explicit SResString(const SAnsiString &text);

    // The value becomes the next variable; calls chain.
    SResString &addVariable(const SAnsiString &value);
    // The decimal text of the value becomes the next variable.
    SResString &addVariable(long value);

    // The template with its markers replaced.
    SAnsiString format() const;

    int getVariableCount() const noexcept { return m_variableCount; }

  private:
    static constexpr int kFirstVariables = 5;
    static constexpr int kFirstCapacity = 15;

    // The text of variable n (1-based, not above the count).
    const SAnsiString &variableText(int n, SAnsiString &scratch) const;
    void reportMismatch() const;

    SAnsiString m_firstVariables[kFirstVariables];
    // Decimal text of variables 1 to 5 given as numbers; empty for strings.
    // Room for any long with its sign and zero.
    char m_numberTexts[kFirstVariables][24] = {};
    PIArray<SAnsiString> m_furtherVariables; // variables 6 and up
    int32_t m_messageId = 0;                 // 0: the template was given as text
    SAnsiString m_template;
    int32_t m_variableCount = 0;
    int32_t m_furtherCapacity = 0;
};

// One argument of SFormatMessage or STraceMessage: a text, or absent (the
// default), which ends the argument list.
class SMessageArg {
  public:
    SMessageArg() noexcept = default;
    SMessageArg(const SAnsiString &value) : m_value(value), m_absent(false) {}
    // Null gives an empty (present) argument.
    SMessageArg(const char *value) : m_value(value), m_absent(false) {}

    bool isAbsent() const noexcept { return m_absent; }
    const SAnsiString &value() const noexcept { return m_value; }

  private:
    SAnsiString m_value;
    bool m_absent = true;
};

// The template with the arguments up to the first absent one as its
// variables. A printf-style template ("%s", "%5.2f", "%ld", ...) is first
// rewritten into numbered markers, one per conversion, in order.
SAnsiString SFormatMessage(const SAnsiString &text, const SMessageArg &a1 = SMessageArg(),
                           const SMessageArg &a2 = SMessageArg(), const SMessageArg &a3 = SMessageArg(),
                           const SMessageArg &a4 = SMessageArg(), const SMessageArg &a5 = SMessageArg(),
                           const SMessageArg &a6 = SMessageArg(), const SMessageArg &a7 = SMessageArg(),
                           const SMessageArg &a8 = SMessageArg(), const SMessageArg &a9 = SMessageArg(),
                           const SMessageArg &a10 = SMessageArg(), const SMessageArg &a11 = SMessageArg(),
                           const SMessageArg &a12 = SMessageArg());
SAnsiString SFormatMessage(const char *text, const SMessageArg &a1 = SMessageArg(),
                           const SMessageArg &a2 = SMessageArg(), const SMessageArg &a3 = SMessageArg(),
                           const SMessageArg &a4 = SMessageArg(), const SMessageArg &a5 = SMessageArg(),
                           const SMessageArg &a6 = SMessageArg(), const SMessageArg &a7 = SMessageArg(),
                           const SMessageArg &a8 = SMessageArg(), const SMessageArg &a9 = SMessageArg(),
                           const SMessageArg &a10 = SMessageArg(), const SMessageArg &a11 = SMessageArg(),
                           const SMessageArg &a12 = SMessageArg());

// The numbered form of a printf-style template; the template itself when it
// holds no "%" or cannot be read as printf-style (it ends right after a "%"
// or its width, or white space follows a width).
SAnsiString SPrintfToNumbered(const SAnsiString &text);
