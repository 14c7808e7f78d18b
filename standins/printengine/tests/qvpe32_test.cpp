/*
 * Exercises the print engine API through a fixture that opens the engine before each test and
 * closes it after, clearing QK_PE_FAIL both times so an injected failure never carries into the
 * next test. Helpers build a two-table job, turn error and object text handles into strings, and
 * wrap a short value for the format calls. The tests cover a report file that saves back byte for
 * byte, garbled files refused with error 508, section codes that follow their place in an area,
 * object font and format options, embedded field offsets, export, counted engine opens, the logon
 * record checks and failure injection by call count.
 */
#include "printengine/pxapi.h"

#include "qktest.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Folder of the sample report files, fixed at build time through the QK_PE_DATA macro.
const std::string kData = QK_PE_DATA;

// Every test opens the engine once and closes it at the end, which drops
// whatever jobs it left.
class PrintEngine : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ::unsetenv("QK_PE_FAIL");
        // Opened with the full structure size; the open-count test shows that PXOpenEngineEx
        // refuses a size of 14.
        PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 0};
        ASSERT_TRUE(PXOpenEngineEx(&options));
    }
    void TearDown() override {
        // Balances the open in SetUp, so a test that opens the engine again must close it again
        // and leave exactly one open for this call.
        PXCloseEngine();
        ::unsetenv("QK_PE_FAIL");
        RootFixture::TearDown();
    }

    // The error text of a job (0: the engine's last error).
    static std::string errorText(int16_t job) {
        PXHANDLE h = 0;
        int16_t n = 0;
        if (!PXGetErrorText(job, &h, &n))
            return "<no text>";
        // Sized to n so the copy fits whole, terminator included.
        std::string text(static_cast<size_t>(n), '\0');
        EXPECT_TRUE(PXGetHandleString(h, text.data(), n));
        // Cut at the first NUL so the string holds only the text and none of the spare buffer.
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    static std::string textOf(int16_t job, PXOBJECT object) {
        PXHANDLE h = 0;
        int16_t n = 0;
        if (!PXGetText(job, object, &h, &n))
            return "<no text>";
        std::string text(static_cast<size_t>(n), '\0');
        PXGetHandleString(h, text.data(), n);
        // n counts the terminator, as the formula test shows with 1 for an empty text and 16 for a
        // 15-character one, so dropping one character leaves the exact text.
        text.resize(static_cast<size_t>(n) - 1);
        return text;
    }

    // A job of two tables, aliases T0 and T1.
    static int16_t newJob() {
        // Both tables are of type 1 and named T0.csv and T1.csv; later tests refer to them as
        // {T0.amount} and {T1.custno}.
        PXServerInfo server{};
        server.structSize = sizeof server;
        std::strcpy(server.dllName, "qkxmlsource.dll");
        PXTableInfo tables[2] = {};
        for (int i = 0; i < 2; ++i) {
            tables[i].structSize = sizeof(PXTableInfo);
            tables[i].tableType = 1;
            std::snprintf(tables[i].tableName, sizeof tables[i].tableName, "T%d.csv", i);
        }
        // A result of 0 means the job was not created, which the failure injection test relies on.
        return PXCreatePrintJob(&server, tables, 2, 0);
    }
    // structSize is filled because the format calls check it; the options test sets 315 instead
    // and gets error 503.
    static PXValueInfo shortValue(int16_t v) {
        PXValueInfo value{};
        value.structSize = sizeof value;
        value.valueType = PX_VALUE_SHORT;
        value.shortValue = v;
        return value;
    }
};

// Saving an unchanged job must write exactly the bytes that were read, and the queries then check
// what the loaded job answers.
TEST_F(PrintEngine, HandWrittenFileOpenedAndSavedIsUnchanged) {
    std::string original = readFile(kData + "/report.json");
    int16_t job = PXOpenPrintJob((kData + "/report.json").c_str());
    ASSERT_GT(job, 0) << errorText(0);
    std::string saved = path("saved.json");
    ASSERT_TRUE(PXSavePrintJob(job, saved.c_str())) << errorText(job);
    EXPECT_EQ(readFile(saved), original);

    // What the file holds, as the API answers it.
    EXPECT_EQ(PXGetNSectionsInArea(job, 1000), 2);
    EXPECT_EQ(PXGetNSectionsInArea(job, 3000), 1);
    // Code 3001 names no area, which answers -1 rather than 0.
    EXPECT_EQ(PXGetNSectionsInArea(job, 3001), -1);
    // The first object of section 1000, a text holding two embedded fields.
    PXOBJECT text = PXGetNthObjectInSection(job, 1000, 0);
    EXPECT_EQ(textOf(job, text), "Gr\xF6\xDF"
                                 "e: {Orders.total} p. PageNumber\x01");
    ASSERT_EQ(PXGetNEmbeddedFields(job, text), 2);
    PXEmbeddedFieldInfo field{};
    field.structSize = sizeof field;
    ASSERT_TRUE(PXGetNthEmbeddedFieldInfo(job, text, 1, &field));
    EXPECT_EQ(field.fieldType, PX_FIELD_SPECIAL);
    // Offsets count single bytes: the first seven bytes come before {Orders.total}, which fills 7
    // to 20, " p. " fills 21 to 24, so PageNumber starts at 25.
    EXPECT_EQ(field.startPosition, 25);
    EXPECT_STREQ(field.fieldName, "PageNumber");
    PXObjectInfo box{};
    box.structSize = sizeof box;
    // The third object of section 4000.
    ASSERT_TRUE(PXGetObjectInfo(job, PXGetNthObjectInSection(job, 4000, 2), &box));
    EXPECT_EQ(box.objectKind, PX_OBJ_BOX);
    EXPECT_EQ(box.width, 1575);
    EXPECT_EQ(box.sectionCode, 4000);
    EXPECT_TRUE(PXClosePrintJob(job));
}

// Each case changes one spot of the good file, and the load must then fail with job 0, code 508
// and a text that begins with the file's path.
TEST_F(PrintEngine, GarbledOrMissingFilesGiveJobZeroWithAText) {
    const std::string good = readFile(kData + "/report.json");
    const struct {
        const char *what, *from, *to;
    } cases[] = {
        {"not JSON", "{\n  \"areas\"", "{\n  areas"},
        {"missing key", "  \"format\": \"qvpe-report-1\",\n", ""},
        {"unknown key", "  \"format\": \"qvpe-report-1\",", "  \"format\": \"qvpe-report-1\", \"x\": 1,"},
        {"wrong type", "\"height\": 460", "\"height\": \"460\""},
        {"wrong section code", "\"code\": 1025", "\"code\": 1050"},
        {"unknown alias", "\"field\": \"{Orders.custno}\",\n      \"group\"",
         "\"field\": \"{X.custno}\",\n      \"group\""},
        {"character above 255",
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xE2\x82\xAC"
         "e"},
        {"nested too deep", "\"file\": \"logo.bmp\"", "\"file\": [[[[[[[[[[[[[[[[[[\"x\"]]]]]]]]]]]]]]]]]]"},
        {"embedded name misplaced", "\"start\": 7", "\"start\": 6"},
        {"area of no group", "\"area\": 5000", "\"area\": 5001"},
        {"option out of range", "\"22\": {", "\"100\": {"},
    };
    for (const auto &c : cases) {
        std::string text = good;
        size_t at = text.find(c.from);
        // Stops a case whose pattern no longer occurs in report.json, which would otherwise load
        // the good file and fail for the wrong reason.
        ASSERT_NE(at, std::string::npos) << c.what;
        // Only the first occurrence is replaced.
        text.replace(at, std::strlen(c.from), c.to);
        std::string file = writeFile("bad.json", text);
        EXPECT_EQ(PXOpenPrintJob(file.c_str()), 0) << c.what;
        EXPECT_EQ(PXGetErrorCode(0), 508) << c.what;
        // rfind at position 0 is a starts-with check, because the detail after the path differs
        // from case to case.
        EXPECT_EQ(errorText(0).rfind("The report file is invalid: " + file + ": ", 0), 0u) << errorText(0);
    }
    // A missing file gives a different code, 507, and no detail after the path.
    EXPECT_EQ(PXOpenPrintJob(path("missing.json").c_str()), 0);
    EXPECT_EQ(PXGetErrorCode(0), 507);
    EXPECT_EQ(errorText(0), "Unable to open the report file: " + path("missing.json"));
}

// A new job has one section in each of areas 1000, 2000, 4000, 7000 and 8000, and asking about
// area 3000 answers -1 with error 504.
TEST_F(PrintEngine, SectionsMoveWithTheirObjectsAndCodesFollowPlaces) {
    int16_t job = newJob();
    ASSERT_GT(job, 0) << errorText(0);
    for (int16_t area : {1000, 2000, 4000, 7000, 8000})
        EXPECT_EQ(PXGetNSectionsInArea(job, area), 1);
    EXPECT_EQ(PXGetNSectionsInArea(job, 3000), -1);
    EXPECT_EQ(PXGetErrorCode(job), 504);

    // The object goes into section 4000, the only section of its area.
    PXOBJECT first = PXNewTextObject(job, 4000, "first");
    ASSERT_NE(first, 0u);
    // Codes follow places in steps of 25, so the new empty section takes 4000 and pushes the
    // object's section to 4025; the append below gets 4050.
    ASSERT_TRUE(PXAddSection(job, 4000, 0)); // before the first
    ASSERT_TRUE(PXAddSection(job, 4000, -1));
    EXPECT_EQ(PXGetNObjectsInSection(job, 4000), 0);
    EXPECT_EQ(PXGetNthObjectInSection(job, 4025, 0), first);
    PXObjectInfo place{};
    place.structSize = sizeof place;
    ASSERT_TRUE(PXGetObjectInfo(job, first, &place));
    EXPECT_EQ(place.sectionCode, 4025);

    // A placement with -1 keeps those values and may move the object.
    PXObjectInfo move{sizeof(PXObjectInfo), PX_OBJ_TEXT, 100, -1, 500, -1, 4050};
    ASSERT_TRUE(PXSetObjectInfo(job, first, &move));
    ASSERT_TRUE(PXGetObjectInfo(job, first, &place));
    EXPECT_EQ(place.left, 100);
    EXPECT_EQ(place.top, 0);
    EXPECT_EQ(place.width, 500);
    EXPECT_EQ(place.sectionCode, 4050);
    EXPECT_EQ(PXGetNObjectsInSection(job, 4025), 0);

    // Groups bring their areas; codes must name existing sections.
    EXPECT_FALSE(PXAddGroup(job, 0, "{T9.x}", 1, 1));
    EXPECT_EQ(PXGetErrorCode(job), 506);
    // Group 2 brings areas 3002 and 5002 with one section each; adding the same group again, or
    // group 25, is refused.
    ASSERT_TRUE(PXAddGroup(job, 2, "{T1.custno}", 1, 1));
    EXPECT_FALSE(PXAddGroup(job, 2, "{T1.custno}", 1, 1));
    EXPECT_FALSE(PXAddGroup(job, 25, "{T1.custno}", 1, 1));
    EXPECT_EQ(PXGetNSectionsInArea(job, 3002), 1);
    EXPECT_EQ(PXGetNSectionsInArea(job, 5002), 1);
    // None of these codes names an existing section, for example 1025 lies past area 1000's only
    // section and 4075 lies past 4050, the last of area 4000.
    for (int16_t code : {1001, 1025, 3000, 6000, 4075, -5})
        EXPECT_FALSE(PXSetSectionHeight(job, code, 100)) << code;
    EXPECT_TRUE(PXSetSectionHeight(job, 3002, 100));

    // 37 appends make 38 sections; inserting at index 38, the end, and one more append make 40,
    // after which an append fails with 512.
    for (int i = 0; i < 37; ++i)
        ASSERT_TRUE(PXAddSection(job, 1000, -1));
    EXPECT_EQ(PXGetNSectionsInArea(job, 1000), 38);
    ASSERT_TRUE(PXAddSection(job, 1000, 38));
    ASSERT_TRUE(PXAddSection(job, 1000, -1));
    EXPECT_FALSE(PXAddSection(job, 1000, -1));
    EXPECT_EQ(PXGetErrorCode(job), 512);
    // The 40th section has code 1000 + 39 × 25 = 1975.
    EXPECT_TRUE(PXSetSectionHeight(job, 1975, 10));
}

TEST_F(PrintEngine, ObjectOptionsKeepWhatIsLeftUnchanged) {
    int16_t job = newJob();
    PXOBJECT field = PXNewDatabaseFieldObject(job, 4000, "{T0.amount}");
    ASSERT_NE(field, 0u) << errorText(job);
    // A field name needs its braces and a column after the dot.
    EXPECT_EQ(PXNewDatabaseFieldObject(job, 4000, "T0.amount"), 0u);
    EXPECT_EQ(PXNewDatabaseFieldObject(job, 4000, "{T0.}"), 0u);

    PXFontColorInfo font{};
    font.structSize = sizeof font;
    std::strcpy(font.faceName, "MS Mincho");
    font.fontFamily = 0x30;
    font.pointSize = 7;
    // The -1 and -2 values leave those settings as they were, which read back as 0.
    font.isItalic = -1;
    font.isStruckOut = -1;
    font.weight = 700;
    font.color = -2;
    ASSERT_TRUE(PXSetObjectFontColor(job, field, &font));
    PXFontColorInfo back{};
    back.structSize = sizeof back;
    ASSERT_TRUE(PXGetObjectFontColor(job, field, &back));
    EXPECT_STREQ(back.faceName, "MS Mincho");
    EXPECT_EQ(back.fontFamily, 0x30);
    EXPECT_EQ(back.pointSize, 7);
    EXPECT_EQ(back.isItalic, 0);
    EXPECT_EQ(back.weight, 700);
    EXPECT_EQ(int32_t{back.color}, 0); // packed: compared by value

    PXValueInfo value = shortValue(3);
    // Alignment is set to 3 and read back with the same type.
    ASSERT_TRUE(PXSetObjectFormat(job, field, PX_FMT_ALIGNMENT, &value));
    PXValueInfo read{};
    read.structSize = sizeof read;
    ASSERT_TRUE(PXGetObjectFormat(job, field, PX_FMT_ALIGNMENT, &read));
    EXPECT_EQ(read.valueType, PX_VALUE_SHORT);
    EXPECT_EQ(read.shortValue, 3);
    // Format 18 was never set on this object, so reading it fails with 513.
    EXPECT_FALSE(PXGetObjectFormat(job, field, 18, &read));
    EXPECT_EQ(PXGetErrorCode(job), 513);
    // The next three sets fail for a value type of 0, for the unknown format 100 and for a
    // structSize of 315; only the last one's code, 503, is checked.
    value.valueType = 0;
    EXPECT_FALSE(PXSetObjectFormat(job, field, 18, &value));
    value = shortValue(1);
    EXPECT_FALSE(PXSetObjectFormat(job, field, 100, &value));
    value.structSize = 315;
    EXPECT_FALSE(PXSetObjectFormat(job, field, 18, &value));
    EXPECT_EQ(PXGetErrorCode(job), 503);

    // A formula never set reads as an empty text; an empty text removes one.
    PXHANDLE h = 0;
    int16_t n = 0;
    ASSERT_TRUE(PXGetObjectFormatFormula(job, field, 77, &h, &n));
    // A length of 1 is the terminator alone.
    EXPECT_EQ(n, 1);
    char buffer[64];
    ASSERT_TRUE(PXGetHandleString(h, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    // A handle can be read only once; the second read fails with 511, reported on the engine
    // rather than the job.
    EXPECT_FALSE(PXGetHandleString(h, buffer, sizeof buffer));
    EXPECT_EQ(PXGetErrorCode(0), 511);
    ASSERT_TRUE(PXSetObjectFormatFormula(job, field, 77, "{T0.amount} * 2"));
    ASSERT_TRUE(PXGetObjectFormatFormula(job, field, 77, &h, &n));
    // 15 characters plus the terminator.
    EXPECT_EQ(n, 16);
    // Six bytes hold five characters and the terminator.
    ASSERT_TRUE(PXGetHandleString(h, buffer, 6)); // a short buffer gets a cut, terminated text
    EXPECT_STREQ(buffer, "{T0.a");
}

TEST_F(PrintEngine, EmbeddedFieldsShiftAndKeepTheTextWhole) {
    int16_t job = newJob();
    // The text has 17 characters, with two spaces after "Total".
    PXOBJECT text = PXNewTextObject(job, 2000, "Total  EUR, page ");
    // Between the two spaces, so the text grows to 28 characters.
    ASSERT_TRUE(PXInsertEmbeddedField(job, text, 6, "{T1.amount}"));
    // Position 28 is the end of the text after the first insertion.
    ASSERT_TRUE(PXInsertEmbeddedField(job, text, 28, "PageNumber"));
    // Inserting at 0 shifts the others by 9, the length of PrintDate: {T1.amount} moves from 6 to
    // 15 and PageNumber from 28 to 37.
    ASSERT_TRUE(PXInsertEmbeddedField(job, text, 0, "PrintDate"));
    // Each of these three is refused and leaves the text untouched: 18 lies inside {T1.amount} at
    // 15 to 26, "Nothing" is no known name, and 99 is past the end at 47.
    EXPECT_FALSE(PXInsertEmbeddedField(job, text, 18, "PrintTime")); // inside {T1.amount}
    EXPECT_FALSE(PXInsertEmbeddedField(job, text, 0, "Nothing"));
    EXPECT_FALSE(PXInsertEmbeddedField(job, text, 99, "PrintTime"));
    EXPECT_EQ(textOf(job, text), "PrintDateTotal {T1.amount} EUR, page PageNumber");
    const struct {
        int start, end;
        const char *name;
    } expected[] = {{0, 9, "PrintDate"}, {15, 26, "{T1.amount}"}, {37, 47, "PageNumber"}};
    ASSERT_EQ(PXGetNEmbeddedFields(job, text), 3);
    for (int16_t i = 0; i < 3; ++i) {
        PXEmbeddedFieldInfo info{};
        info.structSize = sizeof info;
        ASSERT_TRUE(PXGetNthEmbeddedFieldInfo(job, text, i, &info));
        EXPECT_EQ(info.startPosition, expected[i].start);
        EXPECT_EQ(info.endPosition, expected[i].end);
        EXPECT_STREQ(info.fieldName, expected[i].name);
    }
    PXValueInfo value = shortValue(2);
    // Sets format 22 on the second field; index 3 is past the three fields.
    EXPECT_TRUE(PXSetNthEmbeddedFieldFormat(job, text, 1, 22, &value));
    EXPECT_FALSE(PXSetNthEmbeddedFieldFormat(job, text, 3, 22, &value));
    // A special-variable field object has no embedded fields, and the count answers -1 rather than
    // 0.
    EXPECT_EQ(PXGetNEmbeddedFields(job, PXNewSpecialVarFieldObject(job, 2000, 7)), -1);
}

TEST_F(PrintEngine, ExportWritesTheReportAndOnlyThat) {
    int16_t job = newJob();
    std::string file = path("out.rpt");
    // The disk options point into file's buffer, which the export copies before file is changed
    // below.
    PXDiskOptions disk{sizeof(PXDiskOptions), file.data()};
    PXExportOptions options{};
    options.structSize = sizeof options;
    std::strcpy(options.formatDLLName, "xpfqv.dll");
    std::strcpy(options.destinationDLLName, "xpdfile.dll");
    options.destinationOptions = &disk;
    // Starting before any PXExportTo fails with 510.
    EXPECT_FALSE(PXStartPrintJob(job, TRUE));
    EXPECT_EQ(PXGetErrorCode(job), 510);
    // Format type 1 is refused and 0 accepted.
    options.formatType = 1;
    EXPECT_FALSE(PXExportTo(job, &options));
    options.formatType = 0;
    ASSERT_TRUE(PXExportTo(job, &options)) << errorText(job);
    file.assign("changed afterwards"); // the engine keeps its own copy of the name
    ASSERT_TRUE(PXStartPrintJob(job, TRUE)) << errorText(job);
    // The written file opens as a report with a new job number and the new job's one section in
    // area 8000.
    int16_t again = PXOpenPrintJob(path("out.rpt").c_str());
    ASSERT_GT(again, 0) << errorText(0);
    EXPECT_NE(again, job);
    EXPECT_EQ(PXGetNSectionsInArea(again, 8000), 1);
}

// Opens are counted: SetUp's open and this one need two closes before the job is dropped.
TEST_F(PrintEngine, OpensAreCountedAndTheLastCloseDropsTheJobs) {
    int16_t job = newJob();
    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 1};
    ASSERT_TRUE(PXOpenEngineEx(&options));
    PXCloseEngine();
    // One close leaves the engine open, so the job still works.
    EXPECT_TRUE(PXSetSectionHeight(job, 1000, 10));
    PXCloseEngine();
    // The second close drops the job.
    EXPECT_FALSE(PXSetSectionHeight(job, 1000, 10));
    // A structure size of 14 is refused, 16 accepted.
    options.structSize = 14;
    EXPECT_FALSE(PXOpenEngineEx(&options));
    options.structSize = 16;
    ASSERT_TRUE(PXOpenEngineEx(&options)); // for TearDown
    // After reopening, the old job number is unknown, and error 501 is reported on the engine.
    EXPECT_FALSE(PXSetSectionHeight(job, 1000, 10));
    EXPECT_EQ(PXGetErrorCode(0), 501);
}

TEST_F(PrintEngine, LogonRecordIsCheckedAndNothingMore) {
    ZPS_INFO info{};
    info.size = sizeof info;
    std::strcpy(info.serverName, "server");
    // 256 groups are accepted and 257 refused.
    info.groupCount = 256;
    info.flags = 7;
    EXPECT_TRUE(PXSetZPSInfo(&info));
    info.groupCount = 257;
    EXPECT_FALSE(PXSetZPSInfo(&info));
    info.groupCount = 1;
    // A password that fills its field with no terminator is refused.
    std::memset(info.password, 'x', sizeof info.password);
    EXPECT_FALSE(PXSetZPSInfo(&info));
    // The password now ends inside its field, so only the size 1428 is left to fail, with 503.
    info.password[131] = '\0';
    info.size = 1428;
    EXPECT_FALSE(PXSetZPSInfo(&info));
    EXPECT_EQ(PXGetErrorCode(0), 503);
    EXPECT_FALSE(PXSetZPSInfo(nullptr));
}

TEST_F(PrintEngine, InjectedFailureHitsTheNthCallOnly) {
    int16_t job = newJob();
    ::setenv("QK_PE_FAIL", "PXSetSectionHeight:2", 1);
    // The first call after the variable is set succeeds, and only the second fails, with 599 and a
    // text naming the entry.
    EXPECT_TRUE(PXSetSectionHeight(job, 1000, 10));
    EXPECT_FALSE(PXSetSectionHeight(job, 1000, 10));
    EXPECT_EQ(PXGetErrorCode(job), 599);
    EXPECT_EQ(errorText(job), "Injected failure of PXSetSectionHeight.");
    // Calls after the failing one succeed again.
    EXPECT_TRUE(PXSetSectionHeight(job, 1000, 10));
    EXPECT_TRUE(PXSetSectionHeight(job, 1000, 10));
    ::setenv("QK_PE_FAIL", "PXCreatePrintJob", 1); // the first call by default
    // With no count given, the first create after setting the variable fails and the next
    // succeeds.
    EXPECT_EQ(newJob(), 0);
    EXPECT_GT(newJob(), 0);
}

} // namespace
