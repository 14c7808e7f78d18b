/*
 * Turns the JSON values of an engine script into engine values, selection trees and text
 * overrides, throwing ScriptValueError where a value has the wrong form. Texts go from UTF-8
 * through the wide form to the ANSI code page, dates written yyyy-mm-dd become day numbers, and
 * selection nodes are built depth first through the given BuildRecords.
 */
#include "engvalues.h"

#include "qkwin/codepage.h"

#include <cstdio>

namespace qkeng {

namespace {

using json = nlohmann::json;

std::string ansiText(const json &text) {
    if (!text.is_string())
        throw ScriptValueError("a text is expected");
    auto wide = qk::toWide(CP_UTF8, text.get<std::string>());
    bool usedDefault = false;
    std::string ansi = qk::toNarrow(CP_ACP, wide, true, &usedDefault);
    // An empty result from a non-empty text means the conversion failed; an empty text stays empty
    // and passes.
    if (!wide.empty() && ansi.empty())
        throw ScriptValueError("a text has no ANSI form");
    return ansi;
}

int32_t dayOf(const json &text) {
    int y = 0, m = 0, d = 0;
    // All three fields must be read, so "1999-12-31" gives y=1999, m=12, d=31; text after the day
    // is ignored.
    if (!text.is_string() || std::sscanf(text.get<std::string>().c_str(), "%d-%d-%d", &y, &m, &d) != 3)
        throw ScriptValueError("a date is not written yyyy-mm-dd");
    return dayNumberOf(y, m, d);
}

} // namespace

// The forms are tried in this order, so an object holding both "number" and "text" is a number. A
// "number" that is not numeric falls through to the later forms.
EngineValue scriptValue(const json &v, uint16_t &type) {
    if (v.is_object() && v.contains("number") && v["number"].is_number()) {
        type = SQL_TYPE_NUMBER;
        return numberValue(v["number"].get<double>());
    }
    if (v.is_object() && v.contains("text")) {
        type = SQL_TYPE_STRING;
        return textValue(ansiText(v["text"]));
    }
    if (v.is_object() && v.contains("date")) {
        type = SQL_TYPE_DATE;
        return dateValue(dayOf(v["date"]));
    }
    if (v.is_object() && v.contains("dateTime") && v["dateTime"].is_array() && v["dateTime"].size() == 2 &&
        v["dateTime"][1].is_number_integer()) {
        type = SQL_TYPE_DATETIME;
        return dateTimeValue(dayOf(v["dateTime"][0]), v["dateTime"][1].get<int32_t>());
    }
    throw ScriptValueError("a value is none of {\"number\"}, {\"text\"}, {\"date\"}, {\"dateTime\"}");
}

SQLSelectionNode *selectionNode(BuildRecords &records, const json &n) {
    if (!n.is_object())
        throw ScriptValueError("a selection node is not an object");
    if (n.contains("leaf")) {
        if (!n["leaf"].is_number_unsigned() || n["leaf"].get<uint64_t>() > UINT16_MAX)
            throw ScriptValueError("a selection leaf is no number from 0 to 65535");
        return records.leaf(n["leaf"].get<uint16_t>());
    }
    // "and" wins over "or", which wins over "children"; with none of these keys the node gets no
    // children and its "kind" defaults to 0.
    const char *key = n.contains("and") ? "and" : n.contains("or") ? "or" : "children";
    std::vector<SQLSelectionNode *> children;
    for (const json &child : n.value(key, json::array()))
        children.push_back(selectionNode(records, child));
    uint16_t kind = n.contains("and")  ? uint16_t{SQL_NODE_AND}
                    : n.contains("or") ? uint16_t{SQL_NODE_OR}
                                       : n.value("kind", uint16_t{0});
    return records.node(kind, children);
}

BuildRecords::Overrides scriptOverrides(const json &o) {
    BuildRecords::Overrides spec;
    spec.dropTables = o.value("dropTables", false);
    spec.dropCondition = o.value("dropCondition", false);
    spec.dropSort = o.value("dropSort", false);
    auto text = [&](const char *key) {
        // An absent key gives nullopt, while a present key that is not a text throws.
        return o.contains(key) ? std::optional<std::string>(ansiText(o[key])) : std::nullopt;
    };
    spec.beforeTables = text("beforeTables");
    spec.afterTables = text("afterTables");
    spec.beforeCondition = text("beforeCondition");
    spec.afterCondition = text("afterCondition");
    spec.beforeSort = text("beforeSort");
    spec.afterSort = text("afterSort");
    return spec;
}

} // namespace qkeng
