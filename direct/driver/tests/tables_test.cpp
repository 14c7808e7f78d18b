// Open tables: the names of derived fields and array elements.
#include "ckpreadinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Tables, DerivedAndElementNames) {
    struct {
        bool (*fn)(SAnsiString &, const char *);
        const char *in, *out;
    } cases[] = {
        {addStrSuffix, "state", "state_STR"},
        {addStrSuffix, "state[3]", "state_STR[3]"},
        {addIdxSuffix, "note", "note_IDX"},
        {addIdxSuffix, "note[0]", "note_IDX[0]"},
        {removeStrSuffix, "state_STR[3]", "state[3]"},
        {removeStrSuffix, "a_STRb_STR", "ab_STR"},
        {removeStrSuffix, "plain", "plain"},
        {removeIdxSuffix, "note_IDX", "note"},
        {elementDisplayName, "qty[0]", "qty(1)"},
        {elementDisplayName, "qty[11]", "qty(12)"},
        {elementDisplayName, "qty", "qty"},
        {elementDisplayName, "qty[x]", "qty[x]"},
    };
    for (const auto &c : cases) {
        SAnsiString out;
        EXPECT_TRUE(c.fn(out, c.in));
        EXPECT_EQ(std::string(out.c_str()), c.out) << c.in;
    }
}

} // namespace
