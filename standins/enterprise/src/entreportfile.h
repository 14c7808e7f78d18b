// What the stand-in reads of a report file (the print-engine stand-in's JSON
// format): the logon of each table (server, database and user of its server
// record), in table order; a report has one database logon per table. A run
// also needs the table's name, alias and the driver its server record names.
#pragma once

#include <string>
#include <vector>

namespace entserv {

struct TableLogon {
    std::string server, database, user;
    std::string name, alias, dll; // "" when the file lacks them
};

// False when the text is not a JSON object whose "tables" member is an array
// of objects whose "server" object holds the texts "server", "database" and
// "user". Nesting deeper than 64 is refused before parsing.
bool reportTableLogons(const std::string &content, std::vector<TableLogon> &logons);

} // namespace entserv
