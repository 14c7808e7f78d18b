// Feature states from properties and the Condition table, and the package's
// own launch conditions.
#include "setuptest.h"

#include "actions.h"
#include "featurelists.h"
#include "qksetupnames.h"

namespace {

using setuptest::json;

// Features the fixture declares; each starts installed-absent with no action, so requested()
// reports just the ones the code under test changes.
const char *const kFeatures[] = {QK_FEATURE_MSDE,
                                 QK_FEATURE_CENTRAL_SERVER,
                                 QK_FEATURE_WEB_COMPONENT_SERVER,
                                 QK_FEATURE_CACHE_SERVER,
                                 QK_FEATURE_WEB_CONNECTOR,
                                 QK_FEATURE_HELP_FILES,
                                 QK_FEATURE_INPUT_FILE_SERVER,
                                 QK_FEATURE_OUTPUT_FILE_SERVER,
                                 QK_FEATURE_JOB_SERVER,
                                 QK_FEATURE_PAGE_SERVER,
                                 QK_FEATURE_EVENT_SERVER,
                                 QK_FEATURE_DATA_ACCESS,
                                 "ZPSInstalled",
                                 "ACTIVE_DIRECTORY",
                                 "QE85_Patch",
                                 "CHART_TYPE",
                                 "QV85_Patch",
                                 "DHTML_VIEWER",
                                 "Vesk2014",
                                 "Vesk2048",
                                 "FILE_VERSION",
                                 "MSCRM",
                                 "REPORT_ADD"};

class FeatureLists : public setuptest::SetupFixture {
  protected:
    // Every feature in kFeatures is declared with installed state 2 and action -1; the Condition
    // table is added in each case, with rows of feature, level and condition.
    MSIHANDLE openWith(json properties, json conditions = json::array(), json tables = json::object()) {
        json features = json::object();
        for (const char *f : kFeatures)
            features[f] = {{"installed", 2}, {"action", -1}};
        tables["Condition"] = {{"columns", {"Feature_", "Level:i", "Condition"}}, {"rows", conditions}};
        open(json{{"properties", properties}, {"features", features}, {"tables", tables}});
        return begin();
    }
    // The features asked for, as "name=state".
    static std::set<std::string> requested(MSIHANDLE h) {
        std::set<std::string> out;
        for (const char *f : kFeatures) {
            INSTALLSTATE installed, action;
            if (MsiGetFeatureStateA(h, f, &installed, &action) == ERROR_SUCCESS && action != -1)
                out.insert(std::string(f) + "=" + std::to_string(action));
        }
        return out;
    }
    // Counts info lines that start with the prefix; rfind at position 0 is a starts-with test.
    size_t count(const std::string &prefix) const {
        size_t n = 0;
        for (const std::string &l : info())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(FeatureLists, ExpansionOfAMultiServerInstall) {
    using S = std::set<std::string>;
    // Mode in lower case from InstallMode; only the scheduling server.
    MSIHANDLE h = openWith({{"InstallMode", "expand"}, {"EXPANDZPS", "1"}});
    // With EXPANDZPS only CentralServer goes local (3); each other server feature is set absent
    // (2), and the extra features are not touched.
    setup::UpdateFeatureList(h);
    EXPECT_EQ(requested(h), (S{"CentralServer=3", "MSDE=2", "WebComponentServer=2", "CacheServer=2",
                               "WebConnector=2", "HelpFiles=2", "InputFileServer=2", "OutputFileServer=2",
                               "JobServer=2", "PageServer=2", "EventServer=2", "DataAccess=2"}));
    // The mode is logged as read from InstallMode, in lower case.
    EXPECT_EQ(info().at(0), "UpdateFeatureList: InstallMode:expand. ");
}

TEST_F(FeatureLists, DisablingConditionRowsWin) {
    using S = std::set<std::string>;
    // A Condition row of level 0 disables its feature when its condition is true: NOT NOZPS holds,
    // so CentralServer stays absent despite EXPANDZPS; NOZPS is false, so PageServer is still
    // installed; the level 1 row leaves EventServer local.
    MSIHANDLE h = openWith(
        {{"INSTALLMODE", "Expand"}, {"EXPANDZPS", "1"}, {"EXPANDPROCESSING", "1"}, {"EXPANDEVENT", "1"}},
        {{"CentralServer", 0, "NOT NOZPS"}, {"EventServer", 1, "1"}, {"PageServer", 0, "NOZPS"}});
    setup::UpdateFeatureList(h);
    S got = requested(h);
    EXPECT_TRUE(got.count("CentralServer=2"));
    EXPECT_TRUE(got.count("EventServer=3"));
    EXPECT_TRUE(got.count("JobServer=3"));
    EXPECT_TRUE(got.count("PageServer=3"));
    EXPECT_EQ(got.count("DataAccess=2"), 0u); // the web side was chosen too
    // The feature is a parameter of the query, never part of its text.
    EXPECT_EQ(SetFeatureStateByCondition(h, "X' OR Feature_ = 'CentralServer", INSTALLSTATE_LOCAL),
              static_cast<UINT>(ERROR_UNKNOWN_FEATURE));
}

TEST_F(FeatureLists, SingleServerAndOtherModes) {
    using S = std::set<std::string>;
    // SINGLESERVER sets WebConnector and HelpFiles local and MSDE absent, touching no other
    // feature.
    MSIHANDLE h = openWith({{"SINGLESERVER", "1"}, {"INSTALLMODE", "Expand"}});
    setup::UpdateFeatureList(h);
    EXPECT_EQ(requested(h), (S{"MSDE=2", "WebConnector=3", "HelpFiles=3"}));
    EXPECT_EQ(info().at(0), "UpdateFeatureList: InstallMode:Expand. SingleServer.");
    MsiSetPropertyA(h, "SINGLESERVER", "");
    MsiSetPropertyA(h, "INSTALLMODE", "Modify");
    // In Modify mode the state set here is kept: MSDE stays at 3, and WebConnector and HelpFiles
    // keep their earlier requests.
    MsiSetFeatureStateA(h, "MSDE", INSTALLSTATE_LOCAL);
    setup::UpdateFeatureList(h);
    EXPECT_EQ(requested(h), (S{"MSDE=3", "WebConnector=3", "HelpFiles=3"}));
}

TEST_F(FeatureLists, ModifyRunsSelectPatchAndHotFixFeatures) {
    using S = std::set<std::string>;
    // Without Installed the package counts as a new install, and neither function requests a
    // feature.
    MSIHANDLE h = openWith({{"MAINTENANCESTATUS", "1"}, {"MAINTENANCEMODE", "1"}, {"QV85PATCHEXIST", "yes"}});
    setup::BrannochUpdateFeatureList(h);
    setup::UpdateQuillmarFeatureList(h);
    EXPECT_EQ(requested(h), S{});
    EXPECT_EQ(count("[BrannochUpdateFeatureList] This is new install."), 1u);
    // With Installed set, ZPSInstalled is logged three times as having no condition and states
    // [-1, -1].
    MsiSetPropertyA(h, "Installed", "1");
    setup::BrannochUpdateFeatureList(h);
    EXPECT_EQ(count("[BrannochSetFeatureStateByProperty] SetFeatureStateByProperty ZPSInstalled (no "
                    "condition) [-1, -1]"),
              3u);
    // UpdateQuillmarFeatureList makes nine SetFeatureStateByProperty calls and sets QV85_Patch
    // local, with QV85PATCHEXIST set.
    setup::UpdateQuillmarFeatureList(h);
    EXPECT_EQ(requested(h), S{"QV85_Patch=3"});
    EXPECT_EQ(count("[UpdateQuillmarFeatureList] SetFeatureStateByProperty"), 9u);
    EXPECT_EQ(count("[UpdateQuillmarFeatureList] Feature [2, -1] QV85_Patch is set"), 1u);
    // ZPSEXIST turns ZPSInstalled on; QV85_Patch keeps its earlier request.
    MsiSetPropertyA(h, "ZPSEXIST", "1");
    setup::BrannochUpdateFeatureList(h);
    EXPECT_EQ(requested(h), (S{"QV85_Patch=3", "ZPSInstalled=3"}));
}

TEST_F(FeatureLists, LaunchConditionsAreShownAsErrors) {
    MSIHANDLE h = openWith({{"HASIIS4", "1"}});
    // Without a PellmarCondition table the check returns 0 and logs no error.
    EXPECT_EQ(setup::CheckPellmarCondition(h), 0u);
    EXPECT_TRUE(log("Error").empty());
    // Each row whose condition is false is logged as an error with its text formatted: HASNS is
    // unset, so Netscape [HASIIS4] is needed becomes Netscape 1 is needed; the null condition
    // fails too; VersionNT 601 meets >= 500; the check still returns 0.
    open(json{{"properties", {{"HASIIS4", "1"}, {"VersionNT", "601"}}},
              {"tables",
               {{"PellmarCondition",
                 {{"columns", {"Condition", "Description"}},
                  {"rows",
                   {{"HASIIS4", "IIS is needed"},
                    {"HASNS", "Netscape [HASIIS4] is needed"},
                    {nullptr, "An empty condition"},
                    {"VersionNT >= 500", "Windows 2000"}}}}}}}});
    h = begin();
    EXPECT_EQ(setup::CheckPellmarCondition(h), 0u);
    EXPECT_EQ(log("Error"),
              (std::vector<std::string>{"Error: Netscape 1 is needed", "Error: An empty condition"}));
}

} // namespace
