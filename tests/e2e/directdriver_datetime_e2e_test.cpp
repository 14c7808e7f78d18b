// Date-and-time fields through the whole direct-access chain: qkengine,
// the driver, the bridge, the host, the connector with the host's zone, the
// query processor and the database server. The events table of company 100
// holds UTC seconds around 2024-07-01 and around the start of daylight time
// on 2024-03-31 in a zone with daylight time. Rows show each event at the
// host's local date and time; a range keeps exactly the events inside it, a
// bound beyond the 32-bit values keeps every event or none, and a bound
// without a value refuses the query with the field's name; a record lookup
// on the date and time finds its event.
#include "directdriver_e2e.h"

#include <map>
#include <set>

namespace {

using ddtest::DirectDriverE2E;
using nlohmann::json;

// The events at local time: 1 at 11:59:59, 2 at 12:00:00, 3 at 17:30:00,
// 4 at 18:00:00 on 2024-07-01 (two hours ahead of UTC), 5 on 2024-01-15 (one
// hour ahead), 6 and 7 a second before and at 01:00:00 UTC on 2024-03-31,
// where local time leaps from 02:00 to 03:00; 8 holds the empty value 0.
const char kZone[] = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

json at(const char *date, int seconds) { return {{"dateTime", {date, seconds}}}; }

json readEvents(const json &entries, bool textOnly = false) {
    return {{"call", "read"},
            {"session", "erp"},
            {"tables", {"e"}},
            {"textOnly", textOnly},
            {"ranges", {{{"table", "e"}, {"field", "evtm"}, {"entries", entries}}}}};
}

json lookupEvent(const json &dateTime) {
    return {{"call", "read"},
            {"session", "erp"},
            {"tables", {"e"}},
            {"lookups", {{{"fields", {"evtm"}}, {"values", {dateTime}}}}}};
}

class DateTimeField : public DirectDriverE2E {
  protected:
    // Per read step: its build line, the event numbers read, their local
    // date and time as the engine gets them, and the events its record
    // lookups found with theirs.
    struct Read {
        json build;
        std::set<int> events;
        std::map<int, json> times, found;
    };
    std::vector<Read> run(const std::vector<json> &reads, const std::string &zone = kZone,
                          const std::string &company = "100") {
        std::vector<json> lines;
        EXPECT_EQ(
            runEngine(oneTableSteps("tcevt010", "e", reads, company), lines, {"ERP_PASSWORD=secret12", zone}),
            0)
            << output_;
        std::vector<Read> out;
        for (const json &l : lines) {
            std::string call = l.is_object() ? l.value("call", "") : "";
            if (call.rfind("SQLBuildAndExec", 0) == 0) {
                out.push_back({l, {}, {}, {}});
            } else if (l.contains("values") && !out.empty()) {
                int event = int(l["values"].value("e.evno", 0.0));
                json time = l["values"].value("e.evtm", json());
                if (call.rfind("SQLRead", 0) == 0) {
                    out.back().events.insert(event);
                    out.back().times[event] = time;
                } else if (call == "SQLLookupMatchingRecurringRecord") {
                    out.back().found[event] = time;
                }
            }
        }
        EXPECT_EQ(out.size(), reads.size()) << output_;
        out.resize(reads.size());
        return out;
    }
};

TEST_F(DateTimeField, KeepTheEventsInsideTheRangeOfTheHostsLocalTime) {
    json noon_to_six = {{{"low", at("2024-07-01", 12 * 3600)},
                         {"high", at("2024-07-01", 18 * 3600)},
                         {"highInclusive", false}}};
    std::vector<Read> r = run({readEvents(noon_to_six, true), readEvents(noon_to_six)});
    EXPECT_EQ(r[0].build["queryText"].value("where", ""), "(((e.evtm>=1719828000 AND e.evtm<1719849600)))")
        << output_;
    EXPECT_EQ(r[1].build.value("result", -1), 0) << output_;
    EXPECT_EQ(r[1].events, (std::set<int>{2, 3})) << output_;
}

TEST_F(DateTimeField, BoundsBeyondTheRangeKeepEveryEventOrNone) {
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

TEST_F(DateTimeField, ABoundWithoutAValueRefusesTheQueryNamingTheField) {
    std::vector<Read> r = run({readEvents({{{"low", at("2024-07-01", 24 * 3600)}}})});
    EXPECT_NE(r[0].build.value("result", 0), 0) << output_;
    EXPECT_EQ(r[0].build.value("errorText", ""),
              "A range bound of the date-and-time field tcevt010.evtm has no ERP date-and-time value: check "
              "that the record selection gives a valid date and time, and else the host process's log.")
        << output_;
    EXPECT_EQ(r[0].events, std::set<int>{}) << output_;
}

TEST_F(DateTimeField, RowsShowEachEventAtTheHostsLocalDateAndTime) {
    std::vector<Read> r = run({{{"call", "read"}, {"session", "erp"}, {"tables", {"e"}}}});
    EXPECT_EQ(r[0].times, (std::map<int, json>{{1, "2024-07-01 11:59:59"},
                                               {2, "2024-07-01 12:00:00"},
                                               {3, "2024-07-01 17:30:00"},
                                               {4, "2024-07-01 18:00:00"},
                                               {5, "2024-01-15 13:00:00"},
                                               {6, "2024-03-31 01:59:59"},
                                               {7, "2024-03-31 03:00:00"},
                                               {8, nullptr}}))
        << output_;
}

TEST_F(DateTimeField, ARecordLookupOnTheDateAndTimeFindsItsEvent) {
    std::vector<Read> r =
        run({lookupEvent(at("2024-07-01", 17 * 3600 + 30 * 60)), lookupEvent(at("2024-03-31", 3 * 3600)),
             lookupEvent(at("2024-07-01", 17 * 3600 + 30 * 60 + 1))});
    EXPECT_EQ(r[0].found, (std::map<int, json>{{3, "2024-07-01 17:30:00"}})) << output_;
    EXPECT_EQ(r[1].found, (std::map<int, json>{{7, "2024-03-31 03:00:00"}})) << output_;
    EXPECT_EQ(r[2].found, (std::map<int, json>{})) << output_;
    EXPECT_EQ(r[2].build.value("result", -1), 0) << output_;
}

// Events of company 200 whose zones changed their rules since: each is shown
// at the offset its zone had at that instant, from the system's zone data
// with its whole history (a POSIX text keeps its one rule), and a range on
// the wall time shown, and a record lookup on it, find it.
TEST_F(DateTimeField, EachInstantIsShownAtTheOffsetItsZoneHadThen) {
    const struct {
        const char *zone;
        int event;
        const char *date;
        int seconds;
    } cases[] = {
        {"TZ=America/New_York", 9, "2006-04-01", 12 * 3600},         // summer time from April's first Sunday
        {"TZ=Europe/Berlin", 10, "1975-07-01", 12 * 3600},           // no summer time in 1975
        {"TZ=Asia/Kathmandu", 11, "1985-01-01", 5 * 3600 + 30 * 60}, // +5:30 until 1986
        {"TZ=Australia/Sydney", 12, "2000-09-01", 11 * 3600},        // the early start of 2000
        {"TZ=EST5EDT,M3.2.0,M11.1.0", 15, "2024-03-10", 3 * 3600},   // a POSIX text with summer time
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        const json wall = at(c.date, c.seconds);
        std::vector<Read> r = run({{{"call", "read"}, {"session", "erp"}, {"tables", {"e"}}},
                                   readEvents({{{"low", wall}, {"high", wall}}}),
                                   lookupEvent(wall)},
                                  c.zone, "200");
        char shown[32];
        std::snprintf(shown, sizeof shown, "%s %02d:%02d:00", c.date, c.seconds / 3600, c.seconds / 60 % 60);
        EXPECT_EQ(r[0].times[c.event], shown) << output_;
        EXPECT_EQ(r[1].events, std::set<int>{c.event}) << output_;
        EXPECT_EQ(r[2].found, (std::map<int, json>{{c.event, shown}})) << output_;
    }
}

// Bounds at a wall time that the clock skips or shows twice keep the rows
// whose shown value satisfies them as written: a skipped time bounds the rows
// before and after the gap; a time shown twice, as an equality or a range
// around it, keeps both rows that show it.
TEST_F(DateTimeField, BoundsInTheSkippedAndTheRepeatedHourAreReadAsTheWallClock) {
    const char berlin[] = "TZ=Europe/Berlin", newYork[] = "TZ=America/New_York";
    const int halfPastTwo = 2 * 3600 + 30 * 60;
    const struct {
        const char *what, *zone, *company;
        json entries;
        std::set<int> among, kept;
    } cases[] = {
        {"<= 02:30 in the gap", berlin, "100", {{{"high", at("2024-03-31", halfPastTwo)}}}, {6, 7}, {6}},
        {">= 02:30 in the gap", berlin, "100", {{{"low", at("2024-03-31", halfPastTwo)}}}, {6, 7}, {7}},
        {"02:30 .. 03:00 across the gap",
         newYork,
         "200",
         {{{"low", at("2024-03-10", halfPastTwo)}, {"high", at("2024-03-10", 3 * 3600)}}},
         {15},
         {15}},
        {"= 02:30 shown twice",
         berlin,
         "200",
         {{{"low", at("2024-10-27", halfPastTwo)}, {"high", at("2024-10-27", halfPastTwo)}}},
         {13, 14},
         {13, 14}},
        {"02:00 .. 02:59:59 shown twice",
         berlin,
         "200",
         {{{"low", at("2024-10-27", 2 * 3600)}, {"high", at("2024-10-27", 3 * 3600 - 1)}}},
         {13, 14},
         {13, 14}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Read> r = run({readEvents(c.entries)}, c.zone, c.company);
        std::set<int> kept;
        for (int e : r[0].events)
            if (c.among.count(e))
                kept.insert(e);
        EXPECT_EQ(kept, c.kept) << output_;
    }
}

// In the hour that the clock repeats, a row passes a bound when the time it
// shows does, whichever pass it falls in: no row showing a bound's own time
// passes it exclusively, and every row of either pass whose shown time lies
// inside the range is kept. Company 400's events show 01:45, 02:15 and 02:45
// of the first pass, 02:15 and 02:45 of the second, and 03:15 on the day
// Berlin leaves summer time; company 200's events 13 and 14 both show 02:30.
TEST_F(DateTimeField, ARowInTheRepeatedHourPassesABoundWhenTheTimeItShowsDoes) {
    auto t = [](int hour, int minute) { return at("2024-10-27", hour * 3600 + minute * 60); };
    auto entry = [](const char *side, const json &value, bool inclusive) {
        return json{{side, value}, {std::string(side) + "Inclusive", inclusive}};
    };
    auto between = [](const json &low, bool lowInclusive, const json &high, bool highInclusive) {
        return json{
            {"low", low}, {"lowInclusive", lowInclusive}, {"high", high}, {"highInclusive", highInclusive}};
    };
    auto range = [](const std::vector<json> &entries, bool include = true, const char *field = "evtm") {
        return json{{"table", "e"}, {"field", field}, {"entries", entries}, {"include", include}};
    };
    auto read = [](const std::vector<json> &ranges, const json &selection = nullptr) {
        json r = {{"call", "read"}, {"session", "erp"}, {"tables", {"e"}}, {"ranges", ranges}};
        if (!selection.is_null())
            r["selection"] = selection;
        return r;
    };
    const struct {
        const char *what, *company;
        json read;
        std::set<int> kept;
    } cases[] = {
        {"> 02:30 and <= 02:30", "200", read({range({between(t(2, 30), false, t(2, 30), true)})}), {}},
        {"> 02:30 alone", "200", read({range({entry("low", t(2, 30), false)})}), {}},
        {">= 00:00 and < 02:30", "200", read({range({between(t(0, 0), true, t(2, 30), false)})}), {}},
        {">= 02:30", "200", read({range({entry("low", t(2, 30), true)})}), {13, 14}},
        {"< 02:30 and, apart, >= 02:30",
         "200",
         read({range({entry("high", t(2, 30), false)}), range({entry("low", t(2, 30), true)})}),
         {}},
        {"> 02:30", "400", read({range({entry("low", t(2, 30), false)})}), {18, 20, 21}},
        {">= 02:15", "400", read({range({entry("low", t(2, 15), true)})}), {17, 18, 19, 20, 21}},
        {"> 02:15", "400", read({range({entry("low", t(2, 15), false)})}), {18, 20, 21}},
        {"< 02:30", "400", read({range({entry("high", t(2, 30), false)})}), {16, 17, 19}},
        {"< 02:45", "400", read({range({entry("high", t(2, 45), false)})}), {16, 17, 19}},
        {"<= 02:45", "400", read({range({entry("high", t(2, 45), true)})}), {16, 17, 18, 19, 20}},
        {"02:15 <= t <= 02:45",
         "400",
         read({range({between(t(2, 15), true, t(2, 45), true)})}),
         {17, 18, 19, 20}},
        {"02:15 < t < 02:45", "400", read({range({between(t(2, 15), false, t(2, 45), false)})}), {}},
        {"= 02:45", "400", read({range({between(t(2, 45), true, t(2, 45), true)})}), {18, 20}},
        {"not >= 02:30", "400", read({range({entry("low", t(2, 30), true)}, false)}), {16, 17, 19}},
        {"not 02:15 .. 02:45",
         "400",
         read({range({between(t(2, 15), true, t(2, 45), true)}, false)}),
         {16, 21}},
        {"< 02:15 or > 02:45",
         "400",
         read({range({entry("high", t(2, 15), false), entry("low", t(2, 45), false)})}),
         {16, 21}},
        {"> 02:30 or evno = 17",
         "400",
         read({range({entry("low", t(2, 30), false)}),
               range({between({{"number", 17}}, true, {{"number", 17}}, true)}, true, "evno")},
              {{"or", {{{"leaf", 0}}, {{"leaf", 1}}}}}),
         {17, 18, 20, 21}},
        {"> 02:30 and evno < 21",
         "400",
         read({range({entry("low", t(2, 30), false)}),
               range({entry("high", {{"number", 21}}, false)}, true, "evno")},
              {{"and", {{{"leaf", 0}}, {{"leaf", 1}}}}}),
         {18, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Read> r = run({c.read}, "TZ=Europe/Berlin", c.company);
        EXPECT_EQ(r[0].build.value("result", -1), 0) << output_;
        std::set<int> kept;
        for (int e : r[0].events)
            if (e >= 13 && e != 15)
                kept.insert(e);
        EXPECT_EQ(kept, c.kept) << output_;
    }
}

// Every zone form that the C library reads is read as it reads it, in the
// driver (the rows shown) and in the connector (the range's bounds, the
// lookup): a zone file whose rule line lost its end or its text (its history
// holds, then its last rule or offset), and POSIX rules on days of the year
// ("Jn" never counts February 29th, "n" does). Event 2 is 10:00 UTC on
// 2024-07-01, in summer time; event 5 noon UTC on 2024-01-15.
TEST_F(DateTimeField, EveryZoneFormTheCLibraryReadsIsReadAsItReadsIt) {
    const std::string berlin = readFile("/usr/share/zoneinfo/Europe/Berlin");
    if (berlin.empty())
        GTEST_SKIP() << "no zone data";
    const size_t rule = berlin.rfind('\n', berlin.size() - 2);
    const struct {
        const char *what;
        std::string zone;
    } zones[] = {
        {"a zone file without its rule line's end",
         "TZ=" + writeFile("cut", berlin.substr(0, berlin.size() - 1))},
        {"a zone file without its rule", "TZ=:" + writeFile("norule", berlin.substr(0, rule + 1) + "\n")},
        {"Jn days", "TZ=XST-1XDT,J91/2,J300/3"},
        {"n days", "TZ=XST-1XDT,90/2,299/3"},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.what);
        const json noon = at("2024-07-01", 12 * 3600);
        std::vector<Read> r = run({{{"call", "read"}, {"session", "erp"}, {"tables", {"e"}}},
                                   readEvents({{{"low", noon}, {"high", noon}}}),
                                   lookupEvent(noon)},
                                  z.zone);
        EXPECT_EQ(r[0].times[2], "2024-07-01 12:00:00") << output_;
        EXPECT_EQ(r[0].times[5], "2024-01-15 13:00:00") << output_;
        EXPECT_EQ(r[1].events, std::set<int>{2}) << output_;
        EXPECT_EQ(r[2].found, (std::map<int, json>{{2, "2024-07-01 12:00:00"}})) << output_;
    }
}

// A zone file that cannot be read reads as UTC whatever the day of the run,
// and the driver's and the connector's logs say which and why.
TEST_F(DateTimeField, AZoneFileThatCannotBeReadIsUTCAndSaidInBothLogs) {
    const std::string garbage = writeFile("garbage", "TZif2 and nothing a zone file holds");
    const json noon = at("2024-07-01", 10 * 3600);
    std::vector<Read> r = run({{{"call", "read"}, {"session", "erp"}, {"tables", {"e"}}},
                               readEvents({{{"low", noon}, {"high", noon}}})},
                              "TZ=" + garbage);
    EXPECT_EQ(r[0].times[2], "2024-07-01 10:00:00") << output_;
    EXPECT_EQ(r[0].times[5], "2024-01-15 12:00:00") << output_;
    EXPECT_EQ(r[1].events, std::set<int>{2}) << output_;
    const std::string said = "The time zone cannot be read, so dates and times are read as UTC: TZ is \"" +
                             garbage + "\", the zone file " + garbage + " cannot be used (";
    EXPECT_NE(driverLog().find(said), std::string::npos) << driverLog();
    std::string connectorLog;
    for (const auto &e : std::filesystem::directory_iterator(path("log")))
        if (e.path().filename().string().rfind("erp", 0) == 0)
            connectorLog += readFile(e.path().string());
    EXPECT_NE(connectorLog.find(said), std::string::npos) << connectorLog;
}

} // namespace
