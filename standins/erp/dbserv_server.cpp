// qkdbserv's requests: one request read and answered at a time, until DET_SERVER, a broken
// protocol or the end of the connection.
#include "dbserv.h"
#include "serverconn.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace dbserv {
namespace {

// The request type byte that serve reads before each request; request dispatches on it, and any
// other value drops the connection.
enum Type {
    ATT_SERVER = 0,
    DET_SERVER = 1,
    ATT_SESSION = 2,
    DET_SESSION = 3,
    TYPE4 = 4,
    TYPE5 = 5,
    EXE_SESSION = 6,
    EXE_SYSTEM = 7,
    DD_INFO_TABLE = 8,
    TYPE9 = 9,
    SQL_MESSAGE = 10,
    EXE_UPDATE = 11,
    TYPE12 = 12,
};

// Bound that Input::count checks before one table's update bytes are read, so a huge declared size
// ends the connection instead of being read.
constexpr uint32_t kMaxUpdate = 16u << 20; // bytes of one table's updates

// Ends each group of permission rules in the DD_INFO_TABLE reply.
constexpr uint16_t kMark = 65534;
// Length of the filler block sent in place of every reply block when config.oversized is set.
constexpr uint32_t kOversized = 5000;

void note(Server &srv, const std::string &text) {
    if (srv.transcript)
        srv.transcript->line(text);
}

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 valid for tolower.
std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool known_table(Server &srv, const std::string &name) { return srv.tables.count(name) != 0; }

// A reply block: the message answered, or a block longer than the client's area.
void block(Server &srv, Output &out, const std::string &bytes) {
    if (srv.config.oversized) {
        out.u16(kOversized);
        out.raw(std::string(kOversized, 'x'));
    } else {
        out.u16(static_cast<unsigned>(bytes.size()));
        out.raw(bytes);
    }
}

// The database a server name's specification names: "db=<plain name>" among the items
// (separated by the byte 1); "erp" without one.
std::string database_of(const std::string &specs) {
    // Walks the items one separator at a time, and the first item starting with db= wins. For
    // specs "a\1db=x", the item "a" is skipped, start moves to 2, and "x" is returned. An empty
    // text, or one without such an item, gives "erp".
    size_t start = 0;
    for (;;) {
        size_t sep = specs.find('\1', start);
        std::string item = specs.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (item.compare(0, 3, "db=") == 0)
            return item.substr(3);
        if (sep == std::string::npos)
            return "erp";
        start = sep + 1;
    }
}

void dd_info_table(Server &srv, Input &in, Output &out) {
    // Fields are read strictly in wire order: all counts first, then columns, composites, keys and
    // the skipped sections, since each section's length comes from the header.
    uint32_t session = in.u32();
    std::string name = in.bytes(9);
    // The name field is always 9 bytes; the name ends at its first NUL or after 9 bytes.
    name.resize(strnlen(name.c_str(), 9));
    TableDef def;
    def.name = name;
    // Counts pass through Input::count before any loop uses them, so an oversized count ends the
    // connection before anything is read for it. nwords is only skipped word by word.
    uint32_t nsorted = in.count(in.u16(), 4096, "columns");
    uint32_t ncomposites = in.count(in.u16(), 4096, "composites");
    uint32_t nkeys = in.count(in.u16(), 255, "keys");
    uint32_t nwords = in.u16();
    uint16_t company = in.u16();
    uint32_t nmap = in.count(in.u16(), 1000, "mapping entries");
    for (uint32_t i = 0; i < nmap; i++) {
        uint16_t data = in.u16();
        uint32_t n = in.count(in.u16(), 1000, "mapped companies");
        for (uint32_t k = 0; k < n; k++)
            def.data_company[in.u16()] = data;
    }
    uint32_t nreferring = in.count(in.u16(), 4096, "referring columns");
    uint32_t nrefs = in.count(in.u16(), 4096, "references");
    in.u16(); // reference flags
    for (uint32_t i = 0; i < nsorted; i++) {
        Column c;
        c.field = in.text(16);
        c.length = in.u16();
        c.offset = in.u16();
        c.type = in.u8();
        c.flags = in.u8();
        c.depth = in.u8();
        c.digv = in.u8();
        c.diga = in.u8();
        def.columns.push_back(c);
    }
    // Reads one leaf list. Both its length and each leaf index are bounded by the column count, so
    // with no columns only an empty list passes.
    auto leaves = [&]() {
        uint32_t n = in.count(in.u16(), nsorted, "leaves");
        std::vector<uint16_t> out_leaves;
        for (uint32_t k = 0; k < n; k++)
            out_leaves.push_back(
                static_cast<uint16_t>(in.count(in.u16(), nsorted ? nsorted - 1 : 0, "leaf index")));
        return out_leaves;
    };
    for (uint32_t i = 0; i < ncomposites; i++) {
        std::string field = in.text(16);
        def.composites[field] = leaves();
    }
    for (uint32_t i = 0; i < nkeys; i++) {
        Key k;
        k.number = in.u8();
        k.du = in.u8();
        k.a = in.u8();
        k.leaves = leaves();
        def.keys.push_back(k);
    }
    // The words, referring columns and references are read only to keep the stream aligned;
    // nothing of them is kept.
    for (uint32_t i = 0; i < nwords; i++)
        in.u16();
    for (uint32_t i = 0; i < nreferring; i++) {
        in.text(32);
        in.u16();
    }
    for (uint32_t i = 0; i < nrefs; i++) {
        in.text(32);
        in.text(32);
        in.u16();
    }
    note(srv, "DD_INFO_TABLE session " + std::to_string(session) + " table " + name + " company " +
                  std::to_string(company) + " columns " + std::to_string(nsorted) + " keys " +
                  std::to_string(nkeys));
    // Every received dictionary, even a repeated one, gets a new version, and the store keys its
    // copies by that version.
    def.version = srv.next_dictionary++;
    // Replacing a dictionary drops the copies typed by the old one.
    if (srv.tables.count(name))
        srv.store.forget(name); // the rows are typed by the dictionary: copied again when used
    srv.tables[name] = std::move(def);

    // The column permissions of the table, grouped by group and rule class in file order.
    out.u16(static_cast<unsigned>(srv.config.permission_marker));
    // Rules for this table are matched without regard to case and keep their order from the
    // settings.
    std::vector<Permission> rules;
    for (const Permission &p : srv.config.permissions)
        if (lower(p.table) == lower(name))
            rules.push_back(p);
    if (!srv.config.permission_column.empty())
        rules.push_back({name, 1, 1, 1, srv.config.permission_column, ""});
    // Runs of adjacent rules with the same group and rule class share one header and one kMark.
    // Rules (1,1),(1,1),(2,1),(1,1) give three groups, with the last (1,1) starting its own.
    for (size_t i = 0; i < rules.size();) {
        out.u32(static_cast<uint32_t>(rules[i].group));
        out.u16(rules[i].rule_class);
        size_t j = i;
        for (; j < rules.size() && rules[j].group == rules[i].group &&
               rules[j].rule_class == rules[i].rule_class;
             j++) {
            out.u16(rules[j].rule);
            // A column "-" means the whole table and is sent as an empty text. The condition goes
            // as its length, then as text with a terminating NUL.
            out.text(rules[j].column == "-" ? "" : rules[j].column);
            out.u32(static_cast<uint32_t>(rules[j].condition.size()));
            out.text(rules[j].condition);
        }
        out.u16(kMark);
        i = j;
    }
    // The list of groups ends with -3 as a 32-bit value, followed by 0.
    out.u32(static_cast<uint32_t>(-3));
    out.u32(0);
}

// A 513 answer when the request names a table the server has no dictionary of.
void missing_or_ok(Server &srv, Output &out, const std::string &table, uint16_t company) {
    // For a known table, only retval 0 is sent. Otherwise retval 513 goes with a one-entry list:
    // the name cut or padded with NULs to 8 bytes, then the company.
    if (known_table(srv, table)) {
        out.u32(0);
        return;
    }
    out.u32(513);
    out.u32(1);
    std::string name = table.substr(0, 8);
    name.resize(8, '\0');
    out.raw(name);
    out.u16(company);
}

// One request; false when the connection ends after it.
bool request(Server &srv, Input &in, Output &out, int type) {
    switch (type) {
    case ATT_SERVER: {
        uint8_t server_type = in.u8();
        uint16_t format = in.u16();
        std::string user = in.text(64);
        note(srv, "ATT_SERVER type " + std::to_string(server_type) + " fformat " + std::to_string(format) +
                      " user " + user);
        // The reply is the session limit, the process id, two zero fields and the configured
        // retval.
        out.u32(srv.config.session_limit);
        out.u32(static_cast<uint32_t>(getpid()));
        out.u32(0);
        out.u8(0);
        out.u32(srv.config.att_server_retval);
        return true;
    }
    case DET_SERVER:
        note(srv, "DET_SERVER");
        out.u32(0);
        return false;
    case ATT_SESSION: {
        std::string name = in.text(64);
        uint32_t id = 0, retval = 0;
        // With session_limit sessions open, the answer is id 0 with retval 518. Ids are never
        // reused within a connection, since next_session only grows.
        if (srv.sessions.size() >= srv.config.session_limit) {
            retval = 518;
        } else {
            id = srv.next_session++;
            srv.sessions[id] = name;
        }
        note(srv, "ATT_SESSION name " + name + " -> " + std::to_string(id));
        out.u32(id);
        out.u32(retval);
        return true;
    }
    case DET_SESSION: {
        uint32_t id = in.u32();
        in.u8();
        // The session's views are erased even when the id was unknown; the retval still reports
        // 518 then.
        bool known = srv.sessions.erase(id) != 0;
        for (auto it = srv.views.begin(); it != srv.views.end();)
            it = it->second.session == id ? srv.views.erase(it) : std::next(it);
        note(srv, "DET_SESSION " + std::to_string(id));
        out.u32(known ? 0 : 518);
        return true;
    }
    case TYPE4: {
        uint32_t a = in.u32();
        std::string table = in.text(64);
        uint16_t company = in.u16();
        in.u32();
        in.u32();
        // porting_61c, set by EXE_SYSTEM code 5, decides whether TYPE4 and TYPE5 carry extra
        // fields. Reading the wrong layout would misalign every later request.
        if (srv.porting_61c) {
            in.u32();
            in.u32();
            in.u32();
            in.text(256);
        }
        note(srv, "TYPE4 " + std::to_string(a) + " " + table + " " + std::to_string(company));
        out.u32(a);
        missing_or_ok(srv, out, table, company);
        return true;
    }
    case TYPE5: {
        uint32_t a = in.u32();
        in.u32();
        if (srv.porting_61c) {
            in.u32();
            in.u32();
            in.text(256);
        }
        note(srv, "TYPE5 " + std::to_string(a));
        out.u32(0);
        return true;
    }
    case EXE_SESSION: {
        uint32_t id = in.u32();
        uint32_t code = in.u32();
        std::string msg = in.bytes(in.u16());
        bool known = srv.sessions.count(id) != 0;
        // Code 2 replaces a known session's stored name with the message bytes.
        if (known && code == 2)
            srv.sessions[id] = msg;
        note(srv, "EXE_SESSION session " + std::to_string(id) + " code " + std::to_string(code) + " " + msg);
        block(srv, out, "");
        out.u32(known ? 0 : 518);
        return true;
    }
    case EXE_SYSTEM: {
        uint32_t code = in.u32();
        std::string msg = in.bytes(in.u16());
        std::string text;
        // Code 5 with a four-byte message sets the layout from its fourth byte; code 6 opens the
        // database named in its specs.
        if (code == 5 && msg.size() == 4) {
            srv.porting_61c = static_cast<unsigned char>(msg[3]) != 144;
            text = srv.porting_61c ? "6.1c" : "6.1b";
        } else if (code == 6 && !msg.empty()) {
            // The first byte is the length of a name, clamped to the bytes left. For "\3abcdb=x",
            // the name is "abc" and the specs "db=x" select database "x".
            size_t n = std::min<size_t>(static_cast<unsigned char>(msg[0]), msg.size() - 1);
            std::string specs = msg.substr(1 + n);
            srv.database = database_of(specs);
            srv.store.open(srv.root, srv.database);
            text = msg.substr(1, n) + " db " + srv.database;
        }
        note(srv, "EXE_SYSTEM code " + std::to_string(code) + " " + text);
        block(srv, out, "");
        out.u32(0);
        return true;
    }
    case DD_INFO_TABLE:
        dd_info_table(srv, in, out);
        return true;
    case TYPE9: {
        uint32_t a = in.u32();
        std::string t = in.text(256);
        in.u16();
        note(srv, "TYPE9 " + std::to_string(a) + " " + t);
        // TYPE9 writes nothing, so serve sends no reply for it.
        return true;
    }
    case SQL_MESSAGE: {
        uint32_t view = in.u32();
        uint32_t session = in.u32();
        note(srv, "SQL_MESSAGE view " + std::to_string(view) + " session " + std::to_string(session));
        sql_message(srv, in, out, view, session);
        return true;
    }
    case EXE_UPDATE: {
        uint32_t session = in.u32();
        uint32_t tables = in.count(in.u16(), 256, "update tables");
        std::string first;
        uint16_t first_company = 0;
        uint32_t rows = 0;
        for (uint32_t i = 0; i < tables; i++) {
            std::string name = in.bytes(8);
            name.resize(strnlen(name.c_str(), 8));
            uint16_t company = in.u16();
            // Each table's block is a byte total, then, only when that total is nonzero, a row
            // count and the bytes; all of it is discarded.
            uint32_t total = in.count(in.u32(), kMaxUpdate, "update bytes");
            if (total) {
                rows += in.u32();
                in.bytes(total);
            }
            if (i == 0) {
                first = name;
                first_company = company;
            }
        }
        note(srv, "EXE_UPDATE session " + std::to_string(session) + " tables " + std::to_string(tables) +
                      " rows " + std::to_string(rows));
        // An update naming no tables always answers 0; otherwise the configured retval is sent,
        // and 513 and 520 name only the first table.
        uint32_t retval = tables ? srv.config.update_retval : 0;
        out.u32(retval);
        std::string name = first;
        name.resize(8, '\0');
        if (retval == 513) {
            out.u32(1);
            out.raw(name);
            out.u16(first_company);
        } else if (retval == 520) {
            const std::string text = "update refused";
            out.u32(100);
            out.raw(name);
            out.u16(first_company);
            out.u32(static_cast<uint32_t>(text.size()));
            out.raw(text);
        }
        return true;
    }
    case TYPE12: {
        in.u32();
        std::string table = in.text(64);
        uint16_t company = in.u16();
        in.u32();
        std::string msg = in.bytes(in.u16());
        note(srv, "TYPE12 " + table + " " + std::to_string(company) + " len " + std::to_string(msg.size()));
        // The message comes back unchanged as a block, followed by the same retval logic as TYPE4.
        block(srv, out, msg);
        missing_or_ok(srv, out, table, company);
        return true;
    }
    default:
        throw Drop("unknown request type " + std::to_string(type));
    }
}

} // namespace

int serve(int in_fd, int out_fd, const std::string &root) {
    Server srv;
    srv.root = root;
    srv.config = read_config(root);
    Transcript transcript;
    const std::string &t = srv.config.transcript;
    // The transcript is opened only for a relative path without "..", which keeps it below the
    // root; otherwise nothing is written.
    if (!t.empty() && t[0] != '/' && t.find("..") == std::string::npos) {
        transcript.open(root + "/" + t);
        srv.transcript = &transcript;
    }
    Input in(in_fd);
    uint32_t count = 0;
    try {
        for (;;) {
            int type = in.u8();
            // The type byte is read before this check, so with drop_after 3 the fourth request's
            // type is read and the connection ends unanswered.
            if (srv.config.drop_after && ++count > srv.config.drop_after) {
                note(srv, "drop");
                return 0;
            }
            // Each reply is collected in a fresh Output and sent whole. A request with no reply
            // sends nothing, and a failed send gives exit status 1.
            Output out;
            bool more = request(srv, in, out, type);
            if (out.size() && !serverconn::send_all(out_fd, out.data().data(), out.size()))
                return 1;
            if (!more)
                return 0;
        }
    } catch (const Drop &d) {
        // A Drop ends the connection with status 0 after its reason is noted; other exceptions
        // leave serve.
        note(srv, std::string("end: ") + d.what());
        return 0;
    }
}

} // namespace dbserv
