// The work of an extraction grows with the size of the layout, not with its
// square. Counted here in walks over node lists, comparisons of database
// field names and column-name forms looked at; the times are in bench_layout.
#include "columnnames.h"
#include "laruntime.h"
#include "layconverter.h"
#include "reportfixture.h"
#include "xmldom.h"

#include "qktest.h"

#include <map>
#include <set>

namespace {

using laytest::XmlElem;

class ExtractionCost : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(lay::startLibrary());
    }

    LAStatus extract(const XmlElem &doc) {
        std::string file = path("report.xml");
        EXPECT_TRUE(laytest::writeReport(file, doc));
        return converter.extractLayout(file.c_str());
    }
    // The lists counted through during an extraction.
    unsigned long countings(const XmlElem &doc) {
        unsigned long before = CXmlNodeList::countings();
        EXPECT_EQ(extract(doc), LA_SUCCESS);
        return CXmlNodeList::countings() - before;
    }
    int fieldsInLastSection() {
        const lay::CLayModel &m = converter.model();
        const lay::CLaySection *s = m.section(m.sectionCount() - 1);
        int n = 0;
        for (int l = 0; l < s->lines.count(); ++l)
            n += s->line(l)->fields.count();
        return n;
    }

    lay::CLayConverter converter;
};

TEST_F(ExtractionCost, ListsAreNotCountedPerItem) {
    // Walking a list item by item never counts it: the same few countings
    // for a line or a head twice as long.
    unsigned long line = countings(laytest::reportWithLongLine(2000));
    EXPECT_EQ(fieldsInLastSection(), 2000);
    EXPECT_EQ(countings(laytest::reportWithLongLine(4000)), line);
    EXPECT_EQ(fieldsInLastSection(), 4000);
    EXPECT_LT(line, 10u);
    unsigned long layouts = countings(laytest::reportWithLayouts(1000));
    EXPECT_EQ(countings(laytest::reportWithLayouts(2000)), layouts);
    EXPECT_LT(layouts, 10u);
}

TEST_F(ExtractionCost, DatabaseFieldsAreFoundByName) {
    // A new field is compared with the one of its name at most, not with
    // every field before it.
    ASSERT_EQ(extract(laytest::reportWithFields(3000)), LA_SUCCESS);
    int count = converter.dbFieldCount();
    EXPECT_GT(count, 3000);
    EXPECT_LE(converter.dbFieldComparisons(), 2ul * static_cast<unsigned long>(count));
    for (int i : {0, 1500, count - 1})
        EXPECT_EQ(converter.findDbField(converter.dbField(i)->name.c_str()), i);
    EXPECT_EQ(converter.findDbField("no such field"), -1);
    EXPECT_EQ(converter.findDbField(nullptr), -1);
}

// The column names as they were first given: every long name searches its
// suffix from _1. The fast search must give exactly these.
std::string slowColumnName(const std::string &name, std::set<std::string> &used, unsigned codePage) {
    std::string column = lay::cutName(name, 63, codePage);
    for (unsigned n = 1; used.count(column) != 0; ++n) {
        std::string tag = "_" + std::to_string(n);
        column = lay::cutName(name, 63 - tag.size(), codePage) + tag;
    }
    used.insert(column);
    return column;
}

TEST_F(ExtractionCost, LongNamesTryFewSuffixes) {
    // 5,000 names whose first 63 bytes agree: a few forms each, not one per
    // name before them.
    lay::CColumnNames names(0);
    const std::string prefix(70, 'n');
    std::set<std::string> columns;
    std::string name;
    for (int i = 0; i < 5000; ++i) {
        name = prefix + std::to_string(i);
        names.map(name);
        EXPECT_LE(name.size(), 63u);
        columns.insert(name);
    }
    EXPECT_EQ(columns.size(), 5000u);
    EXPECT_EQ(name, std::string(58, 'n') + "_4999");
    EXPECT_LE(names.tries(), 3ul * 5000);

    // The same columns as the search from _1, for names that meet forms
    // taken by reserved names, by names cut shorter for longer suffixes and
    // by double-byte characters at the cut (Shift_JIS lead byte 0x82).
    for (unsigned codePage : {0u, 932u}) {
        std::vector<std::string> reserved{std::string(61, 'a') + "_1", std::string(61, 'a') + "_3",
                                          std::string(60, 'a') + "_10", "short"};
        std::vector<std::string> all;
        for (int i = 0; i < 150; ++i) {
            all.push_back(std::string(64 + i % 3, 'a') + std::to_string(i));
            all.push_back(std::string(61, 'a') + "b" + std::to_string(i) + std::string(5, 'c'));
            all.push_back(std::string(60, 'a') + "\x82\xA0" + std::to_string(i % 40) + std::string(9, 'd'));
        }
        lay::CColumnNames fast(codePage);
        std::set<std::string> used;
        for (const auto &r : reserved) {
            fast.reserve(r);
            used.insert(r);
        }
        std::map<std::string, std::string> slow;
        for (const auto &name : all) {
            auto known = slow.find(name);
            std::string expected = known != slow.end() ? known->second : slowColumnName(name, used, codePage);
            slow.emplace(name, expected);
            std::string got = name;
            fast.map(got);
            EXPECT_EQ(got, expected) << codePage << " " << name;
        }
    }
}

} // namespace
