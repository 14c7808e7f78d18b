// Report tables and their ERP tables.
#include "xdfixture.h"

#include "xmlconnection.h"
#include "xmldriverstatus.h"

namespace {

TEST(XmlTables, ReportTablesOfOneErpTableShareItsEntry) {
    XmlConnection c;
    c.logon.sourceKind = kSourceTextFolder;
    XmlTableHandle handles[5];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(prepareTable(c, ("X_KXTable_" + std::to_string(i) + ".csv").c_str(), handles[i]),
                  XD_SUCCESS);
    ASSERT_EQ(prepareTable(c, "Y_KXTable_0.csv", handles[3]), XD_SUCCESS);
    ASSERT_EQ(c.tables.size(), 2u);
    EXPECT_EQ(handles[0].table, handles[2].table);
    EXPECT_EQ(handles[0].table->name(), "X");
    EXPECT_EQ(handles[3].table->name(), "Y");
    EXPECT_TRUE(handles[0].table->created && handles[0].table->extracted);
    // A name that would leave the output folder, or none, is no table.
    for (const char *bad : {"../X_KXTable_0.csv", "a\\b", "..", "", "_KXTable_0"})
        EXPECT_EQ(prepareTable(c, bad, handles[4]), XD_INVALID_TABLE) << bad;
    EXPECT_EQ(prepareTable(c, nullptr, handles[4]), XD_INVALID_TABLE);
    EXPECT_EQ(c.tables.size(), 2u);
}

} // namespace
