// qksettings as an administrator runs it: scripted dialogs through the real
// job portal, the worker program, the enterprise client and the server
// stand-in.
#include "portaltest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class SettingsRoad : public kgtest::RoadTest {};

TEST_F(SettingsRoad, AdministratorChangesSettingsFoldersAndAPassword) {
    startRoad();
    const std::string serverMain = "SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain";
    // The port starts at 7688, so the "7777" typed into dialog 102 is a change that the registry
    // check further down can see.
    wktest::setDword(serverMain, "ListeningPort", 7688);
    // Dialog 102 takes typing and clicks, dialog 130 receives the administrator password, and
    // dialog 129 receives the new viewer password twice; each block ends by clicking control 1.
    const std::string script = "dialog 102\n"
                               "  type 1001 \"7777\"\n"
                               "  click 1027\n"
                               "  type 1002 \"web2\"\n"
                               "  type 1013 \"Reports2\"\n"
                               "  click 1019\n"
                               "  click 1017\n"
                               "  click 1\n"
                               "end\n"
                               "dialog 130\n"
                               "  type 1026 \"" +
                               std::string(estest::kAdminPassword) +
                               "\"\n"
                               "  click 1\n"
                               "end\n"
                               "dialog 129\n"
                               "  type 1022 \"fresh view\"\n"
                               "  type 1024 \"fresh view\"\n"
                               "  click 1\n"
                               "end\n";
    std::string out;
    ASSERT_EQ(qk::test::runProgram(
                  qk::test::binDir() + "/qksettings", {}, &out,
                  {"QK_UI_SCRIPT=" + writeFile("ui.script", script), "QK_UI_RECORD=" + path("ui.record")}),
              0)
        << out;
    // The transcript must hold no "box" event, and it must show dialog 102 ending at depth 0 with
    // result 1; neither password may appear in it.
    std::string transcript = readFile(path("ui.record"));
    EXPECT_EQ(transcript.find("\"box\""), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("{\"event\":\"end\",\"dialog\":102,\"depth\":0,\"result\":1}"),
              std::string::npos)
        << transcript;
    for (const char *secret : {estest::kAdminPassword, "fresh view"})
        EXPECT_EQ(transcript.find(secret), std::string::npos) << secret;

    EXPECT_EQ(wktest::valueText(serverMain, "ListeningPort"), "7777");
    EXPECT_EQ(wktest::valueText(wktest::kTlx, "Logging Level"), "0");
    EXPECT_EQ(wktest::valueText(wktest::kAdmin, "URL Web Server"), "web2");
    // The "Reports2" folder is looked up by title under "Kelm", which is itself found under folder
    // 0.
    ESHANDLE h = logon();
    int32_t root = -1, folder = -1;
    ASSERT_EQ(estest::es().ESFindFolderByTitle(h, "Kelm", 0, &root), ES_SUCCESS);
    EXPECT_EQ(estest::es().ESFindFolderByTitle(h, "Reports2", root, &folder), ES_SUCCESS);
    EXPECT_NE(folder, -1);
    // The new viewer password logs on, the old one is refused, and the stored copy matches the new
    // one.
    EXPECT_TRUE(canLogOn("viewer", "fresh view"));
    EXPECT_FALSE(canLogOn("viewer", wktest::kViewerPassword));
    EXPECT_EQ(wktest::storedPassword("Viewer Password"), "fresh view");
}

} // namespace
