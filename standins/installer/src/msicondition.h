// Conditions of the installer:
//   expression  := imp ; imp := eqv {IMP eqv} ; eqv := xor {EQV xor} ;
//   xor := or {XOR or} ; or := and {OR and} ; and := not {AND not} ;
//   not := NOT not | compare ; compare := term [op term] | "(" imp ")"
// Terms: a property name, an integer, a "string", %ENV, $component (action
// state), ?component (installed state), &feature (action), !feature
// (installed). Operators: = <> > >= < <=, >< (contains; for integers: bits in
// common), << (starts with; integers: high word equals), >> (ends with;
// integers: low word equals), each with a leading ~ to compare texts without
// case. Keywords are read without case, names with case. A property whose
// value is a decimal integer counts as one; an integer compared with a text
// gives false (true for <>). A term alone is true when it is a text that is
// not empty or an integer that is not 0.
#pragma once

#include "qkwin/msi.h"

#include <functional>
#include <optional>
#include <string>

namespace qkmsi {

struct ConditionContext {
    std::function<std::string(const std::string &)> property;
    std::function<std::string(const std::string &)> environment;
    // States by prefix character ('$', '?', '&', '!'); nullopt for an unknown name.
    std::function<std::optional<int>(char, const std::string &)> state;
};

// MSICONDITION_TRUE or _FALSE; _NONE for an empty condition; _ERROR for bad syntax.
MSICONDITION evaluateCondition(const std::string &text, const ConditionContext &context);

} // namespace qkmsi
