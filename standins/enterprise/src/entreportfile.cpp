/*
 * Pulls the logon record of each table out of a report file's JSON text. A cheap character scan
 * first bounds how deeply arrays and objects nest, then the text is parsed without exceptions and
 * walked table by table. A missing required field fails the whole call, while missing optional
 * fields are left empty.
 */
#include "entreportfile.h"

#include <nlohmann/json.hpp>

#include <tuple>

namespace entserv {

namespace {

constexpr int kMaxDepth = 64;

// The deepest nesting of arrays and objects, strings skipped.
bool nestingWithin(const std::string &text, int limit) {
    // Depth counts open brackets minus closed ones outside strings. Only going over the limit
    // fails here, so unbalanced text passes and is left for the parser to reject.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // A backslash skips the character after it, so an escaped quote such as \" does not
            // end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

bool reportTableLogons(const std::string &content, std::vector<TableLogon> &logons) {
    // Cleared first so entries from an earlier call never mix with this file's tables.
    logons.clear();
    if (!nestingWithin(content, kMaxDepth))
        return false;
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    nlohmann::json report = nlohmann::json::parse(content, nullptr, false);
    if (report.is_discarded() || !report.is_object())
        return false;
    auto tables = report.find("tables");
    if (tables == report.end() || !tables->is_array())
        return false;
    for (const auto &table : *tables) {
        if (!table.is_object())
            return false;
        auto server = table.find("server");
        if (server == table.end() || !server->is_object())
            return false;
        TableLogon logon;
        for (auto [key, field] : {std::pair{"server", &logon.server}, std::pair{"database", &logon.database},
                                  std::pair{"user", &logon.user}}) {
            auto value = server->find(key);
            if (value == server->end() || !value->is_string())
                return false;
            *field = value->get<std::string>();
        }
        // Name and alias come from the table object and dll from its server object. A missing or
        // non-string value leaves the field empty rather than failing.
        for (auto [object, key, field] :
             {std::tuple{&table, "name", &logon.name}, std::tuple{&table, "alias", &logon.alias},
              std::tuple{&*server, "dll", &logon.dll}}) {
            auto value = object->find(key);
            if (value != object->end() && value->is_string())
                *field = value->get<std::string>();
        }
        logons.push_back(std::move(logon));
    }
    return true;
}

} // namespace entserv
