// A build of open tables described in JSON (see data/generator_cases.json):
// the session, the table handles and the engine's records, made with the
// engine stand-in's builders.
#pragma once

#include "ckpsqlengine.h"
#include "engrecords.h"
#include "engvalues.h"
#include "fakesession.h"
#include "physdbfilehandle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qktest {

using nlohmann::json;

// One build of a case: the session, the open tables and the records.
struct Build {
    // Declared before the handles, so it outlives them, since each handle keeps a raw pointer to
    // it.
    FakeSession session;
    std::vector<std::unique_ptr<PhysDbFileHandle>> handles;
    // These are parallel to handles and give input.tables a contiguous pointer array.
    std::vector<PhysDbFileHandle *> handlePointers;
    qkeng::BuildRecords records;
    CKPBuildInput input;

    // The tables argument maps each table name to its field definitions, and c is one case of the
    // JSON file.
    Build(const json &tables, const json &c) {
        if (c.contains("companies"))
            session.companies = c["companies"].get<std::vector<int32_t>>();
        // Every company is named "Company".
        session.companyNames.assign(session.companies.size(), "Company");
        if (c.contains("permittedIn"))
            for (auto &[table, list] : c["permittedIn"].items())
                session.permittedIn[table] = list.get<std::vector<int32_t>>();
        for (const json &open : c["open"]) {
            // Each "open" entry is a pair of table and alias. An alias equal to the table name
            // leaves the handle's alias empty, because setAlias ignores a name equal to
            // effectiveAlias.
            std::string table = open[0], alias = open[1];
            auto handle = std::make_unique<PhysDbFileHandle>(&session);
            handle->tableName = table.c_str();
            handle->setAlias(alias.c_str());
            std::vector<qkeng::FieldSpec> fields;
            for (const json &f : tables[table]) {
                CKPVorlanType t;
                // Date-time mode 2 is the same as PhysDbFileHandle's default dateTimeMode.
                CKPConverter::kelm2VorlanType(f["erp"], f["length"], 2, session.settings, t);
                qkeng::FieldSpec spec{f["name"],
                                      t.vorlanType,
                                      t.vorlanLength,
                                      t.kelmType,
                                      static_cast<uint16_t>(t.kelmLength),
                                      f.value("read", false),
                                      false};
                // A field is marked as indexed or read when the case lists its name for this
                // alias. A read flag that was already true from the field definition stays set.
                if (c.contains("index") && c["index"].contains(alias))
                    for (const json &name : c["index"][alias])
                        spec.index = spec.index || name == f["name"];
                if (c.contains("read") && c["read"].contains(alias))
                    for (const json &name : c["read"][alias])
                        spec.read = spec.read || name == f["name"];
                fields.push_back(spec);
            }
            records.addTable(alias, fields);
            handles.push_back(std::move(handle));
        }
        // Positions follow the order of "open". Only the first handle is marked first, and only
        // the last is marked last.
        for (size_t t = 0; t < handles.size(); ++t) {
            handles[t]->position = int32_t(t);
            handles[t]->firstTable = t == 0;
            handles[t]->lastTable = t + 1 == handles.size();
            handlePointers.push_back(handles[t].get());
        }
        // An unknown alias gives a null record, which is handed to addLink as it is.
        auto tableOf = [&](const std::string &alias) {
            for (SQLTableRecord *r : records.tables)
                if (alias == r->alias)
                    return r;
            return static_cast<SQLTableRecord *>(nullptr);
        };
        for (const json &l : c.value("links", json::array())) {
            std::string error;
            EXPECT_TRUE(records.addLink(tableOf(l["first"]), tableOf(l["second"]),
                                        l["pairs"].get<std::vector<std::pair<std::string, std::string>>>(),
                                        l["type"], &error))
                << error;
        }
        for (const json &r : c.value("ranges", json::array())) {
            std::vector<qkeng::RangeEntrySpec> entries;
            // Range bounds are always scripted as numbers. Only addRange receives valueType, which
            // defaults to the number type.
            uint16_t type = SQL_TYPE_NUMBER;
            for (const json &e : r["entries"]) {
                qkeng::RangeEntrySpec spec;
                if (e.contains("low"))
                    spec.low = qkeng::scriptValue(e["low"], type);
                if (e.contains("high"))
                    spec.high = qkeng::scriptValue(e["high"], type);
                // Both bounds are inclusive unless the entry says otherwise.
                spec.lowInclusive = e.value("lowInclusive", true);
                spec.highInclusive = e.value("highInclusive", true);
                entries.push_back(spec);
            }
            records.addRange(r["alias"], r["field"], r.value("valueType", type), r["include"], entries);
        }
        if (c.contains("selection"))
            records.selection = qkeng::selectionNode(records, c["selection"]);
        for (const json &s : c.value("sort", json::array()))
            records.addSort(s["alias"], s["field"], s["ascending"]);
        if (c.contains("overrides"))
            records.setOverrides(qkeng::scriptOverrides(c["overrides"]));
        // The input points into this Build's vectors, so it is valid only while the Build lives
        // and its vectors stay unchanged.
        input.tables = handlePointers.data();
        input.tableRecords = records.tables.data();
        input.linkFields = records.linkFields.data();
        input.tableCount = uint16_t(handles.size());
        // With no sort entries, the input gets a null sort rather than an empty one.
        input.sort = records.sort.count ? &records.sort : nullptr;
        input.ranges = records.ranges.data();
        input.rangeCount = uint16_t(records.ranges.size());
        input.selection = records.selection;
        input.links = records.links.data();
        input.linkCount = uint16_t(records.links.size());
        input.overrides = records.overrides;
    }
};

} // namespace qktest
