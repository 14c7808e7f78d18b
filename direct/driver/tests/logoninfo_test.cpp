// The logon information and its text form in the engine's logon record.
#include "ckplogoninfo.h"
#include "driverfixture.h"
#include "engrecords.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a logon record with the engine's own builder from a type, a server field, a pair list and
// a user. The record is value-initialised first, so every byte the builder leaves alone is zero.
// The type defaults to empty.
SQLLogonRecord recordOf(const std::string &server, const std::string &pairs, const std::string &user,
                        const std::string &type = "") {
    SQLLogonRecord record{};
    qkeng::buildLogonRecord({type, server, pairs, user}, record);
    return record;
}

// Returns the whole record as raw bytes, padding included, so tests can compare records byte for
// byte or search them for a text.
std::string bytesOf(const SQLLogonRecord &record) {
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// Reads a golden file from the folder the build passes in QK_SQLDRIVER_GOLDEN.
std::string golden(const char *name) {
    return qk::test::goldenBytes(std::string(QK_SQLDRIVER_GOLDEN) + "/" + name);
}

// Parses each golden record and builds it again into a record whose three text fields from
// serverName on are filled with 'x'. The result must equal the golden bytes, so build has to
// overwrite those fields entirely, their padding included.
TEST(LogonInfoTest, GoldenRecordsParseAndBuildAgainByteForByte) {
    for (const char *file : {"logon_record_full.golden", "logon_record_placeholder.golden"}) {
        std::string bytes = golden(file);
        // The size is checked before the memcpy below, so a short golden file fails here instead
        // of being read past its end.
        ASSERT_EQ(bytes.size(), sizeof(SQLLogonRecord)) << file;
        SQLLogonRecord record;
        std::memcpy(&record, bytes.data(), sizeof record);
        CKPLogonInfo info;
        EXPECT_TRUE(info.parse(record, "pw"));
        SQLLogonRecord built;
        std::memcpy(built.serverType, record.serverType, sizeof built.serverType); // not the driver's
        std::memset(built.serverName, 'x', 3 * SQL_LOGON_FIELD_SIZE);
        EXPECT_TRUE(info.build(built));
        EXPECT_EQ(bytesOf(built), bytes) << file;
    }
}

// In each case, a port of -1 means no port was taken from the pairs, and placeholder says whether
// the server field held the placeholder form, whose real server comes from SRV.
TEST(LogonInfoTest, FieldsParseAsThePairsSay) {
    struct Case {
        const char *server, *pairs, *user;
        const char *expectServer, *version, *environment, *companies, *profile, *impersonated;
        int32_t company, port;
        uint16_t protocol;
        bool placeholder;
    };
    // The cases show the following. The company follows ';' in the server field. "abc" reads as 0,
    // and -5 is kept. A PORT value with non-digits leaves -1. Lower-case keys are ignored. Spaces
    // are trimmed and empty pairs skipped. A value may hold '='. A repeated VER takes the later
    // value.
    const Case cases[] = {
        {"*KELMSERVER*;100", "VER=42b7;KSE=prod;COMP=100;PROT=0;SRV=erp1;", "admin", "erp1", "42b7", "prod",
         "100", "", "", 100, -1, 0, true},
        {"erp1", "VER=42b7", "u", "erp1", "42b7", "", "", "", "", 0, -1, 0, false},
        {"erp1;abc", "", "u", "erp1", "", "", "", "", "", 0, -1, 0, false},
        {"erp1;-5", "", "u", "erp1", "", "", "", "", "", -5, -1, 0, false},
        {"erp1;1", "PROT=1;PORT=x12;", "u", "erp1", "", "", "", "", "", 1, -1, 1, false},
        {"erp1;1", "PROT=0;PORT=2000;", "u", "erp1", "", "", "", "", "", 1, 2000, 0, false},
        {"erp1;1", "ver=9;kse=x;", "u", "erp1", "", "", "", "", "", 1, -1, 0, false},
        {"  erp1 ; 7 ", " VER = 42b7 ;; KSE= a b ;DBP=main=2;SUSR=clerk;VER=c71a", "  admin ", "erp1", "c71a",
         "a b", "", "main", "clerk", 7, -1, 0, false},
    };
    for (const Case &c : cases) {
        CKPLogonInfo info;
        // There is no password here, and the result of parse is not checked, because several cases
        // lack parts on purpose.
        info.parse(recordOf(c.server, c.pairs, c.user), nullptr);
        std::string where = std::string(c.server) + " | " + c.pairs;
        EXPECT_STREQ(info.server.c_str(), c.expectServer) << where;
        EXPECT_STREQ(info.versionCode.c_str(), c.version) << where;
        EXPECT_STREQ(info.softwareEnvironment.c_str(), c.environment) << where;
        EXPECT_STREQ(info.companyList.c_str(), c.companies) << where;
        EXPECT_STREQ(info.databaseProfile.c_str(), c.profile) << where;
        EXPECT_STREQ(info.impersonatedUser.c_str(), c.impersonated) << where;
        // Only the last case gives a user with leading spaces, and it must come back trimmed to
        // "admin".
        EXPECT_STREQ(info.user.c_str(), c.user[0] == ' ' ? "admin" : c.user) << where;
        EXPECT_EQ(info.companyNumber, c.company) << where;
        EXPECT_EQ(info.port, c.port) << where;
        EXPECT_EQ(info.loginProtocol, c.protocol) << where;
        EXPECT_EQ(info.serverPlaceholder, c.placeholder) << where;
    }
}

TEST(LogonInfoTest, BuildWritesPortOnlyWithAProtocolAndNeverThePassword) {
    CKPLogonInfo info;
    info.parse(recordOf("erp1;3", "VER=42b7;KSE=p;COMP=3;PROT=0;PORT=2000;", "u"), " secret ");
    EXPECT_STREQ(info.password.c_str(), " secret "); // as given
    SQLLogonRecord record{};
    info.build(record);
    // PROT=0 leaves the PORT pair out even though the port read was 2000.
    EXPECT_STREQ(record.databaseName, "VER=42b7;KSE=p;COMP=3;PROT=0;");
    // The password appears nowhere in the built record's bytes.
    EXPECT_EQ(bytesOf(record).find("secret"), std::string::npos);
    info.loginProtocol = 1;
    info.build(record);
    EXPECT_STREQ(record.databaseName, "VER=42b7;KSE=p;COMP=3;PROT=1;PORT=2000;");
    // With company -1, the server field holds only the server name and its ';'.
    info.companyNumber = -1;
    info.build(record);
    EXPECT_STREQ(record.serverName, "erp1;");
}

TEST(LogonInfoTest, IsCompleteNeedsEveryPartAndACompanyNumber) {
    CKPLogonInfo info;
    info.parse(recordOf("erp1;0", "VER=42b7;KSE=prod;COMP=100;", "admin"), nullptr);
    EXPECT_TRUE(info.isComplete());
    // Through a member pointer, each listed text field is cleared in its own fresh copy, so each
    // field is proven required on its own.
    for (SAnsiString CKPLogonInfo::*field :
         {&CKPLogonInfo::versionCode, &CKPLogonInfo::server, &CKPLogonInfo::softwareEnvironment,
          &CKPLogonInfo::user, &CKPLogonInfo::companyList}) {
        CKPLogonInfo copy;
        // assign gives the copy every part of the complete info before one field is cleared.
        copy.assign(info);
        copy.*field = SAnsiString();
        EXPECT_FALSE(copy.isComplete());
    }
    info.companyNumber = -1;
    EXPECT_FALSE(info.isComplete());
}

// The fixture supplies the settings and the log text read below.
class LogonInfoCutTest : public drvtest::DriverFixture {};

// A pair list longer than the field is cut between pairs only: a cut inside
// "COMP=..." would change the companies.
TEST_F(LogonInfoCutTest, ALongPairListIsCutBetweenPairsAndTheDroppedPairsLogged) {
    getSettings().read();
    CKPLogonInfo info;
    info.versionCode = "42b7";
    // VER=42b7; and KSE= with 210 bytes and ';' take 224 bytes. The COMP pair needs 37 more, which
    // passes the 255-byte field, so it is dropped. SUSR's 11 bytes would still fit, yet it is
    // expected to be dropped too.
    info.softwareEnvironment = std::string(210, 'k').c_str();
    info.companyList = "100,200,300,400,500,600,700,800";
    info.impersonatedUser = "clerk";
    SQLLogonRecord record{};
    info.build(record);
    std::string pairs = record.databaseName;
    EXPECT_EQ(pairs, "VER=42b7;KSE=" + std::string(210, 'k') + ";");
    CKPLogonInfo parsed;
    parsed.parse(record, nullptr);
    EXPECT_STREQ(parsed.companyList.c_str(), ""); // lost whole, never changed
    std::string log = logText();
    EXPECT_NE(log.find("the pair COMP is not stored"), std::string::npos) << log;
    EXPECT_NE(log.find("the pair SUSR is not stored"), std::string::npos) << log;
    // Fields are read up to their NUL or 255 bytes.
    std::memset(&record, 'z', sizeof record);
    parsed.parse(record, nullptr);
    EXPECT_EQ(parsed.user.length(), SQL_LOGON_FIELD_SIZE);
}

} // namespace
