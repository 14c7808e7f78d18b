// The status resource data file: a text for every direct-access status and
// for the ERP's errors, the driver's texts and server-function definitions,
// and the four dialogs with every control the driver addresses.
#include "qktest.h"

#include "qkwin/resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::unique_ptr<qk::ResourceFile> statusFile() {
    std::string error;
    auto file = qk::ResourceFile::load(qk::test::binDir() + "/qkdirectstatus_res_en.qkres", &error);
    EXPECT_TRUE(file) << error;
    return file;
}

TEST(StatusResourcesTest, EveryStatusAndTextHasItsEntry) {
    auto file = statusFile();
    ASSERT_TRUE(file);
    const uint32_t statuses[] = {200,  201,  202,  203,  205,  206,  207,  208,  209,  210,  500,  501,  510,
                                 511,  512,  513,  520,  521,  530,  531,  532,  535,  536,  540,  541,  1000,
                                 1020, 1021, 2010, 2011, 2020, 2050, 2051, 2052, 2053, 2054, 3001, 3005, 3006,
                                 3007, 3010, 3011, 3012, 3013, 3014, 3016, 3020, 3021, 3030};
    for (uint32_t status : statuses)
        EXPECT_TRUE(file->findString(10000 + status).value_or("").size() > 0) << status;
    // The ERP runtime's texts at 10000 + 20000 + n.
    EXPECT_EQ(file->findString(30110).value_or(""), "ERP error 110: End of file reached.");
    EXPECT_EQ(file->findString(30145).value_or(""), "ERP error 145: Not logged on.");
    for (uint32_t id : {13300u, 13310u, 13311u, 13312u, 13313u, 13314u, 13330u, 13331u, 13332u})
        EXPECT_TRUE(file->findString(id)) << id;
    for (uint32_t id = 13320; id <= 13327; id++)
        EXPECT_TRUE(file->findString(id)) << id;
    // Server functions: text, result type, parameter count, trailer, flag;
    // every line ends with a line feed.
    const char *types[] = {"Int32s", "String", "String", "String"};
    for (uint32_t id = 13370; id <= 13373; id++) {
        std::string definition(file->findString(id).value_or(""));
        EXPECT_EQ(definition.back(), '\n') << id;
        size_t first = definition.find('\n');
        EXPECT_EQ(definition.substr(first + 1, definition.find('\n', first + 1) - first - 1),
                  types[id - 13370]);
    }
}

TEST(StatusResourcesTest, DialogsHoldEveryControlTheDriverAddresses) {
    auto file = statusFile();
    ASSERT_TRUE(file);
    const std::pair<uint32_t, std::vector<int32_t>> dialogs[] = {
        {13400,
         {13401, 13402, 13403, 13404, 13405, 13406, 13407, 13409, 13411, 13412, 13413, 13414, 13415, 13416,
          13417, 13418, 13420, 1, 2}},
        {13440, {13441, 13442, 13443, 13444, 13445, 13446, 13447, 13448, 13449, 13450, 13451, 1, 2}},
        {13460, {13461, 13462, 13463, 13464, 1, 2}},
        {13470, {13471, 1, 2}},
    };
    for (const auto &[id, controls] : dialogs) {
        const qk::ResourceDialog *dialog = file->dialog(id);
        ASSERT_NE(dialog, nullptr) << id;
        for (int32_t control : controls)
            EXPECT_NE(dialog->control(control), nullptr) << id << ": " << control;
    }
    const qk::ResourceDialog *logon = file->dialog(13400);
    EXPECT_TRUE(logon->control(13406)->style & qk::StylePassword);
    // The advanced part lies below the advanced button, its marker last.
    EXPECT_GT(logon->control(13415)->y, logon->control(13409)->y);
    for (int32_t advanced : {13411, 13412, 13414, 13416, 13417, 13418, 13420})
        EXPECT_GT(logon->control(advanced)->y, logon->control(13409)->y) << advanced;
}

} // namespace
