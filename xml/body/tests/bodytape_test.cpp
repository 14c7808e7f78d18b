// The first pass's tape as the walk may read it while the pass goes on.
#include "bdapi.h"
#include "cdbodyrecorder.h"
#include "cdbodytape.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

struct Attributes : CXmlAttributes {
    std::map<std::u16string, std::u16string> values;
    const char16_t *value(const char16_t *name) const override {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    }
};

// Rows inside a sort group that is still open are readable at once unless
// the walk needs the group's page-break flag, which only its end tells.
TEST(BodyTape, OnlyAGroupWhoseFlagIsNeededHoldsItsRowsBackUntilItsEnd) {
    Attributes none, group, row;
    group.values = {{u"id", u"1"}, {u"groupvalue", u"A"}};
    row.values = {{u"layout", u"detail.1.1"}, {u"rc", u"1"}};
    for (const std::set<int> &flagged : {std::set<int>{}, std::set<int>{2}, std::set<int>{1}}) {
        const bool needed = flagged.count(1) != 0;
        CDBodyTape tape;
        ASSERT_EQ(tape.create(), BD_SUCCESS);
        CDBodyRecorder recorder(tape, 65001, 1000, &flagged);
        recorder.startElement(u"report", none);
        recorder.startElement(u"body", none);
        recorder.startElement(u"sortgroup", group);
        for (int i = 0; i < 3; ++i) {
            recorder.startElement(u"row", row);
            recorder.endElement();
        }
        tape.flush();
        const uint64_t open = tape.finalSize();
        EXPECT_EQ(open == 0, needed) << needed;
        recorder.startElement(u"pagebreak", none);
        recorder.endElement();
        recorder.endElement(); // the group
        tape.flush();
        EXPECT_GT(tape.finalSize(), open) << needed;
        // The flag is set only where it is needed, never in a part already
        // readable.
        ASSERT_EQ(tape.finish(), BD_SUCCESS);
        CDTapeCursor cursor(tape);
        CDTapeItem item;
        ASSERT_EQ(cursor.next(item), BD_SUCCESS);
        EXPECT_EQ(item.tag, CDBodyTape::kGroup);
        EXPECT_EQ(item.pageBreak, needed);
    }
}

} // namespace
