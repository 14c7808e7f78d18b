// Ranges on a date-and-time field through the whole direct-access chain:
// qkengine, the driver, the bridge, the host, the connector with the host's
// zone, the query processor and the database server. The events table of
// company 100 holds UTC seconds around 2024-07-01 in a zone with daylight
// time; a range keeps exactly the events inside it, a bound beyond the
// 32-bit values keeps every event or none, and a bound without a value
// refuses the query with the field's name.
#include "directdriver_e2e.h"

#include <set>

namespace {

using ddtest::DirectDriverE2E;
using nlohmann::json;

// The events' numbers and their UTC seconds (local time is two hours ahead):
// 1 at 11:59:59, 2 at 12:00:00, 3 at 17:30:00, 4 at 18:00:00 local on
// 2024-07-01, 5 on 2024-01-15.
const char kZone[] = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

json at(const char *date, int seconds) { return {{"dateTime", {date, seconds}}}; }

json readEvents(const json &entries, bool textOnly = false) {
    return {{"call", "read"},
            {"session", "erp"},
            {"tables", {"e"}},
            {"textOnly", textOnly},
            {"ranges", {{{"table", "e"}, {"field", "evtm"}, {"entries", entries}}}}};
}

class DateTimeRanges : public DirectDriverE2E {
  protected:
    // Runs the reads; per read step its build line and the event numbers read.
    struct Read {
        json build;
        std::set<int> events;
    };
    std::vector<Read> run(const std::vector<json> &reads) {
        json steps = {{{"call", "SQLInitPhysicalDatabase"}},
                      {{"call", "SQLLogOnSQLServerVer16"},
                       {"session", "erp"},
                       {"noPrompt", 1},
                       {"passwordEnv", "ERP_PASSWORD"},
                       {"logon", logonRecord("100")}},
                      {{"call", "SQLOpenDataFileIfRecognizedVer19"},
                       {"session", "erp"},
                       {"table", "tcevt010"},
                       {"alias", "e"},
                       {"handle", "e"}}};
        for (const json &r : reads)
            steps.push_back(r);
        for (json last : {json{{"call", "SQLCloseDataFile"}, {"handle", "e"}},
                          json{{"call", "SQLLogOffSQLServer"}, {"session", "erp"}},
                          json{{"call", "SQLTermPhysicalDatabase"}}})
            steps.push_back(last);
        std::vector<json> lines;
        EXPECT_EQ(runEngine(steps, lines, {"ERP_PASSWORD=secret12", kZone}), 0) << output_;
        std::vector<Read> out;
        for (const json &l : lines) {
            std::string call = l.is_object() ? l.value("call", "") : "";
            if (call.rfind("SQLBuildAndExec", 0) == 0)
                out.push_back({l, {}});
            else if (call.rfind("SQLRead", 0) == 0 && !out.empty())
                out.back().events.insert(int(l.value("values", json::object()).value("e.evno", 0.0)));
        }
        EXPECT_EQ(out.size(), reads.size()) << output_;
        out.resize(reads.size());
        return out;
    }
};

TEST_F(DateTimeRanges, KeepTheEventsInsideTheRangeOfTheHostsLocalTime) {
    json noon_to_six = {{{"low", at("2024-07-01", 12 * 3600)},
                         {"high", at("2024-07-01", 18 * 3600)},
                         {"highInclusive", false}}};
    std::vector<Read> r = run({readEvents(noon_to_six, true), readEvents(noon_to_six)});
    EXPECT_EQ(r[0].build["queryText"].value("where", ""), "(((e.evtm>=1719828000 AND e.evtm<1719849600)))")
        << output_;
    EXPECT_EQ(r[1].build.value("result", -1), 0) << output_;
    EXPECT_EQ(r[1].events, (std::set<int>{2, 3})) << output_;
}

TEST_F(DateTimeRanges, BoundsBeyondTheRangeKeepEveryEventOrNone) {
    json beyond = {{{"high", at("1800-01-01", 0)}},
                   {{"low", at("2024-07-01", 15 * 3600)}, {"high", at("2200-01-01", 0)}}};
    std::vector<Read> r =
        run({readEvents(beyond, true), readEvents(beyond), readEvents({{{"low", at("2100-01-01", 0)}}})});
    EXPECT_EQ(r[0].build["queryText"].value("where", ""),
              "((e.evtm<-2147483648 OR (e.evtm>=1719838800 AND e.evtm<=2147483647)))")
        << output_;
    EXPECT_EQ(r[1].events, (std::set<int>{3, 4})) << output_;
    EXPECT_EQ(r[2].build.value("result", -1), 0) << output_;
    EXPECT_EQ(r[2].events, std::set<int>{}) << output_;
}

TEST_F(DateTimeRanges, ABoundWithoutAValueRefusesTheQueryNamingTheField) {
    std::vector<Read> r = run({readEvents({{{"low", at("2024-07-01", 24 * 3600)}}})});
    EXPECT_NE(r[0].build.value("result", 0), 0) << output_;
    EXPECT_EQ(r[0].build.value("errorText", ""),
              "A range bound of the date-and-time field tcevt010.evtm has no ERP date-and-time value: check "
              "that the record selection gives a valid date and time, and else the host process's log.")
        << output_;
    EXPECT_EQ(r[0].events, std::set<int>{}) << output_;
}

} // namespace
