// A bridge object on a scripted link, logged on or not.
#pragma once

#include "cbridgequeryobject.h"
#include "scriptedlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

class BridgeFixture : public ::testing::Test {
  protected:
    // The link shares state with the fixture, so a test scripts answers and reads the recorded
    // calls through state.
    void SetUp() override { object.getLink().attach(std::make_unique<ScriptedLink>(state)); }

    // Answers the exact query with rows.
    ScriptedQuery &script(const std::string &select, const std::string &from, const std::string &where,
                          const std::string &orderBy, std::vector<ScriptedRow> rows,
                          const std::string &misc = "") {
        // operator[] creates the entry when it is absent, so scripting the same key again replaces
        // its rows.
        ScriptedQuery &q = state->queries[ScriptedLink::key(select, from, where, orderBy, misc)];
        q.rows = std::move(rows);
        return q;
    }
    size_t callCount(const std::string &name) const {
        return static_cast<size_t>(std::count(state->calls.begin(), state->calls.end(), name));
    }
    void scriptLanguage() {
        // Scripts the language lookup: code 2 answers with the description English.
        script("ttaad110.clan,ttaad110.dsca", "ttaad110", "ttaad110.clan IN (\"2\")", "ttaad110._index1",
               {{{"ttaad110.clan", textValue("2")}, {"ttaad110.dsca", textValue("English")}}});
    }
    uint32_t logon() {
        KnLogonRecord record{};
        record.port = -1;
        return object.logon(record);
    }

    // The shared pointer keeps the state alive as long as either the fixture or the attached link
    // holds it.
    std::shared_ptr<ScriptedLink::State> state = std::make_shared<ScriptedLink::State>();
    CBridgeQueryObject object;
};
