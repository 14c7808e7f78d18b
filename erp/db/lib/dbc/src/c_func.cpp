// The request types' layouts: one function per type that writes the request after its type
// byte, and one that reads the reply, in the send and receive tables indexed by type.
#include "al_init.h"
#include "al_log.h"
#include "al_psmode.h"
#include "dbc.h"
#include "dbc_wire.h"
#include "qp_rds.h"
#include "qpd_dd.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

const char *const kModule = "C_FUNC";

// Used for SQL_MESSAGE bodies; dbc_set_view_io puts these defaults back whenever it is given null.
dbc_view_writer g_view_writer = dbv_write_message_io;
dbc_view_reader g_view_reader = dbv_read_reply_io;

// When al_psmode() returns 0, request types 4 and 5 carry extra arguments and a second text.
bool mode_61c() { return al_psmode() == 0; }

// ---- Requests ----

int send_att_server(dbc_request *r, STRM *out) {
    put_u8(out, r->server_type);
    put_u16(out, r->fformat);
    put_text(out, r->user);
    return 0;
}

int send_nothing(dbc_request *, STRM *) { return 0; }

int send_att_session(dbc_request *r, STRM *out) {
    put_text(out, r->trans_name);
    return 0;
}

int send_det_session(dbc_request *r, STRM *out) {
    put_u32(out, r->s_id);
    // The fixed byte 2 follows the session id in every detach request.
    put_u8(out, 2);
    return 0;
}

int send_type4(dbc_request *r, STRM *out) {
    put_u32(out, r->arg[0]);
    put_text(out, r->text1);
    put_u16(out, r->word);
    put_u32(out, r->arg[1]);
    put_u32(out, r->arg[2]);
    // The extra fields go out only in this mode, so the reply side and the server must use the
    // same al_psmode setting.
    if (mode_61c()) {
        put_u32(out, r->arg[3]);
        put_u32(out, r->arg[4]);
        put_u32(out, r->arg[5]);
        put_text(out, r->text2);
    }
    return 0;
}

int send_type5(dbc_request *r, STRM *out) {
    put_u32(out, r->arg[0]);
    put_u32(out, r->arg[1]);
    if (mode_61c()) {
        put_u32(out, r->arg[2]);
        put_u32(out, r->arg[3]);
        put_text(out, r->text1);
    }
    return 0;
}

int send_exe_session(dbc_request *r, STRM *out) {
    put_u32(out, r->s_id);
    put_u32(out, r->code);
    put_u16(out, r->msglen);
    put_bytes(out, r->msg, r->msglen);
    return 0;
}

int send_exe_system(dbc_request *r, STRM *out) {
    put_u32(out, r->code);
    put_u16(out, r->msglen);
    put_bytes(out, r->msg, r->msglen);
    return 0;
}

int send_type9(dbc_request *r, STRM *out) {
    put_u32(out, r->arg[0]);
    put_text(out, r->text1);
    put_u16(out, r->word);
    return 0;
}

int send_sql_message(dbc_request *r, STRM *out) {
    if (!g_view_writer) {
        kdb_errno = 215;
        return -1;
    }
    put_u32(out, r->view_id);
    put_u32(out, r->s_id);
    // The id and session are already on the stream when the view writer fails, so
    // dbc_write_request has reported started and dbc_request_send marks the server broken.
    if (g_view_writer(r->view, r->sdr, out) != 0) {
        kdb_errno = 215;
        return -1;
    }
    return 0;
}

// Buffered table updates: per table its name, company and rows in transfer form.
int send_exe_update(dbc_request *r, STRM *out) {
    put_u32(out, r->s_id);
    put_u16(out, r->nupdates);
    for (int i = 0; i < r->nupdates; i++) {
        const dbc_update &u = r->updates[i];
        // Exactly 8 bytes of the name are sent, so u.table must hold at least 8 bytes, with a
        // shorter name padded.
        put_bytes(out, u.table, 8);
        put_u16(out, u.company);
        // A table without rows sends a single zero u32 in place of the transfer data.
        if (!u.rows) {
            put_u32(out, 0);
        } else if (rds_write_transfer(u.rows, out) != 0) {
            kdb_errno = 215;
            return -1;
        }
    }
    return 0;
}

int send_type12(dbc_request *r, STRM *out) {
    put_u32(out, r->arg[0]);
    put_text(out, r->text1);
    put_u16(out, r->word);
    put_u32(out, r->arg[1]);
    put_u16(out, r->msglen);
    put_bytes(out, r->msg, r->msglen);
    return 0;
}

// ---- DD_INFO_TABLE ----

// The request body in memory first, so that a dictionary that cannot be sent leaves the
// connection untouched.
struct Body {
    // Bytes are added high byte first: u16(0x1234) appends 0x12 then 0x34, and u32 appends its
    // high half first in the same way.
    std::string b;
    void u8(unsigned v) { b += static_cast<char>(v & 0xff); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void text(const std::string &t) {
        b += t;
        b += '\0';
    }
};

// Only the first character is upper-cased, and only when upper is set: "abc" becomes "Abc".
std::string mode3_name(const char *name, bool upper) {
    std::string s(name);
    if (upper && !s.empty())
        s[0] = static_cast<char>(toupper(static_cast<unsigned char>(s[0])));
    return s;
}

bool refcount_sent(uint16_t mode) {
    // Two three-bit fields of mode are tested, bits 2 to 4 (mask 0x1c) and bits 5 to 7 (mask
    // 0xe0); mode 40 gives a = 8 and b = 32, so it is sent because of a.
    unsigned a = mode & 0x1c, b = mode & 0xe0;
    return a == 8 || a == 12 || a == 16 || b == 64 || b == 96 || b == 128;
}

int build_dd_info(dbc_request *r, std::string &out) {
    dd_table *t = r->table;
    if (!t) {
        kdb_errno = 215;
        return -1;
    }
    bool upper = get_dd_mode() == 3;
    // The vector has room for every column plus the null terminator at which the count loop below
    // stops.
    std::vector<dd_column *> sorted(t->ncolumns + 1u);
    dd_sorted_columns(t, sorted.data());
    size_t nsorted = 0;
    while (sorted[nsorted])
        nsorted++;
    bool corrupt = false;
    // A column's wire word is its position in the sorted list, found by matching offsets; an
    // unmatched column is logged, sets corrupt and yields 0, so building goes on and fails only at
    // the end.
    auto word = [&](const dd_column *c) -> unsigned {
        for (size_t i = 0; i < nsorted; i++)
            if (sorted[i]->offset == c->offset)
                return static_cast<unsigned>(i);
        Log_mesg(kModule, __LINE__, "DD corrupt", 0, "Cannot find column with offset %d", c->offset);
        corrupt = true;
        return 0;
    };
    std::vector<dd_column *> composites;
    for (int i = 0; i < t->ncolumns; i++)
        if (t->columns[i].type == DD_COMPOSITE && t->columns[i].children && t->columns[i].children[0])
            composites.push_back(&t->columns[i]);
    // groups holds a group count followed by, per group, its size and that many column indexes;
    // {2, 3,a,b,c, 1,d} gives 1 + (1+3) + (1+1) = 7 words.
    size_t group_words = 0;
    if (t->groups) {
        group_words = 1;
        const uint16_t *g = t->groups + 1;
        for (unsigned k = 0; k < t->groups[0]; k++) {
            group_words += 1u + *g;
            g += 1 + *g;
        }
    }
    std::vector<dbc_company_entry> mapping;
    // An empty list, when no mapping covers the table, sends a zero count and no entries.
    dbc_company_list(t->name, mapping);
    std::vector<const dd_refcount *> referring;
    for (int i = 0; i < t->nrefcounts; i++)
        if (refcount_sent(t->refcounts[i].mode))
            referring.push_back(&t->refcounts[i]);
    // The references of other tables to the primary-key column.
    unsigned flags = 0;
    int nslots = 0;
    // The slot at a refcount's index gives its reference; a reference whose parent is not the
    // primary-key column adds no flag, while a missing slot still counts.
    dd_reference **slots = dd_refcount_slots((std::string(t->name) + ".").c_str(), &nslots);
    for (int i = 0; i < t->nrefcounts; i++) {
        const dd_reference *ref = slots && i < nslots ? slots[i] : nullptr;
        if (ref && t->primary && strcmp(ref->parent_name, t->primary->name) != 0)
            continue;
        // Flag 1 is set when the first field of mode is 4, and flag 2 when the second field is 32.
        if ((t->refcounts[i].mode & 0x1c) == 4)
            flags |= 1;
        if ((t->refcounts[i].mode & 0xe0) == 32)
            flags |= 2;
    }

    Body body;
    std::string name = mode3_name(t->name, upper);
    // The name field is 9 bytes, padded with zeros: an 8-character name gets one zero.
    body.b.append(name);
    body.b.append(9 - name.size(), '\0');
    // The header counts go out in the order of the sections that follow them.
    body.u16(static_cast<unsigned>(nsorted));
    body.u16(static_cast<unsigned>(composites.size()));
    body.u16(t->nkeys);
    body.u16(static_cast<unsigned>(group_words));
    body.u16(r->compnr);
    body.u16(static_cast<unsigned>(mapping.size()));
    for (const dbc_company_entry &e : mapping) {
        body.u16(e.company);
        body.u16(static_cast<unsigned>(e.numbers.size()));
        for (uint16_t n : e.numbers)
            body.u16(n);
    }
    body.u16(static_cast<unsigned>(referring.size()));
    body.u16(t->nrefs);
    body.u16(flags);
    for (size_t i = 0; i < nsorted; i++) {
        const dd_column *c = sorted[i];
        // The first 9 characters of a column name, the 8-character table name and its dot, are
        // skipped, as in permission_column.
        body.text(c->name + 9);
        body.u16(c->length);
        body.u16(c->offset);
        body.u8(c->type);
        body.u8(c->flags);
        body.u8(c->depth);
        // A column without a domain sends 0 for both digit counts.
        body.u8(c->domain ? c->domain->digv : 0);
        body.u8(c->domain ? c->domain->diga : 0);
    }
    // One buffer is shared by every leaf_words call; a null list sends a count of 0.
    std::vector<dd_column *> leaves(t->ncolumns + 1u);
    auto leaf_words = [&](dd_column **list) {
        leaves[0] = nullptr;
        if (list)
            dd_leaf_columns(list, leaves.data());
        size_t n = 0;
        while (leaves[n])
            n++;
        body.u16(static_cast<unsigned>(n));
        for (size_t i = 0; i < n; i++)
            body.u16(word(leaves[i]));
    };
    for (const dd_column *c : composites) {
        body.text(c->name + 9);
        leaf_words(c->children);
    }
    for (int k = 0; k < t->nkeys; k++) {
        // A table without a keys array still sends nkeys zeroed keys, so the header count and the
        // section agree.
        const dd_key &key = t->keys ? t->keys[k] : dd_key{};
        body.u8(key.number);
        body.u8(key.du);
        body.u8(key.a);
        leaf_words(key.columns);
    }
    // Groups are sent again with each column index turned into its sorted position; an index at or
    // beyond ncolumns is sent as 0.
    if (t->groups) {
        const uint16_t *g = t->groups;
        body.u16(*g++);
        for (unsigned k = 0; k < t->groups[0]; k++) {
            unsigned size = *g++;
            body.u16(size);
            for (unsigned i = 0; i < size; i++, g++)
                body.u16(*g < t->ncolumns ? word(&t->columns[*g]) : 0);
        }
    }
    for (const dd_refcount *rc : referring) {
        body.text(mode3_name(rc->child_name, upper));
        body.u16(rc->mode);
    }
    for (int i = 0; i < t->nrefs; i++) {
        body.text(mode3_name(t->references[i].column_name, upper));
        body.text(mode3_name(t->references[i].parent_name, upper));
        body.u16(t->references[i].mode);
    }
    // Corruption is checked only after the whole body is built, and the body is then dropped, so
    // nothing reaches the stream.
    if (corrupt) {
        kdb_errno = 512;
        return -1;
    }
    // out is set only on success.
    out = std::move(body.b);
    return 0;
}

// Writes the same bytes as the DD_INFO_TABLE branch of dbc_write_request.
int send_dd_info(dbc_request *r, STRM *out) {
    std::string body;
    if (build_dd_info(r, body) != 0)
        return -1;
    put_u32(out, r->s_id);
    put_bytes(out, body.data(), static_cast<int>(body.size()));
    return 0;
}

// ---- Replies ----

int receive_att_server(dbc_request *r, dbc_reader &in) {
    // The fields are read in exactly the server's order; a reordering here shifts every later
    // value.
    r->session_limit = in.u32();
    r->pid = in.u32();
    r->level = in.u32();
    r->reply_byte = in.u8();
    r->retval = in.u32();
    return 0;
}

int receive_retval(dbc_request *r, dbc_reader &in) {
    r->retval = in.u32();
    return 0;
}

int receive_att_session(dbc_request *r, dbc_reader &in) {
    r->s_id = in.u32();
    r->retval = in.u32();
    return 0;
}

// A 513 answer's list: (8 bytes table name, u16 company) entries, those beyond the area dropped;
// a count that no server can mean puts the reply out of step.
void receive_missing(dbc_request *r, dbc_reader &in) {
    // The count is reset first, so an answer other than 513 never leaves an earlier list behind.
    r->missing_count = 0;
    if (r->retval != 513)
        return;
    uint32_t count = in.u32();
    if (count > DBC_TEXT_LIMIT) {
        in.bad = true;
        return;
    }
    r->missing_count = count;
    // Each entry is 10 bytes, the 8-byte name and the u16 company: a count of 3 reads 30 bytes,
    // and whatever exceeds the area is read and dropped.
    in.bytes(r->missing, count * 10, sizeof r->missing);
}

int receive_type4(dbc_request *r, dbc_reader &in) {
    r->reply_value = in.u32();
    r->retval = in.u32();
    receive_missing(r, in);
    return 0;
}

// A block in the reply area: a longer block is read whole and cut to the area.
void receive_block(dbc_request *r, dbc_reader &in) {
    // The whole block is consumed even past DBC_REPLY_SIZE, and msg points into the shared reply
    // area, so the next reply overwrites it.
    uint16_t n = in.u16();
    char *area = dbc_reply_area();
    in.bytes(area, n, DBC_REPLY_SIZE);
    r->msglen = static_cast<uint16_t>(std::min<unsigned>(n, DBC_REPLY_SIZE));
    r->msg = area;
}

int receive_exe(dbc_request *r, dbc_reader &in) {
    receive_block(r, in);
    r->retval = in.u32();
    return 0;
}

int receive_type12(dbc_request *r, dbc_reader &in) {
    receive_block(r, in);
    r->retval = in.u32();
    receive_missing(r, in);
    return 0;
}

int receive_nothing(dbc_request *r, dbc_reader &) {
    r->retval = 0;
    return 0;
}

int receive_sql_message(dbc_request *r, dbc_reader &in) {
    uint32_t id = in.u32();
    // A failed read returns 0 here, but dbc_read_reply still returns -1 because in.bad is set.
    if (in.bad)
        return 0;
    // A caller's nonzero view_id is kept; the server's id is taken only when none was set.
    if (r->view_id == 0)
        r->view_id = id;
    r->retval = 0;
    if (!g_view_reader || g_view_reader(r->view, r->reply_area, in.in) != 0) {
        // Where the reply ends is not known any more.
        in.bad = true;
        kdb_errno = 215;
        return -1;
    }
    return 0;
}

int receive_exe_update(dbc_request *r, dbc_reader &in) {
    r->retval = in.u32();
    r->update_errno = 0;
    r->update_table[0] = '\0';
    r->update_text[0] = '\0';
    receive_missing(r, in);
    // Only for 520 do the details follow the missing list: errno, 8-byte table name, company, text
    // length and text.
    if (r->retval == 520) {
        r->update_errno = in.u32();
        in.bytes(r->update_table, 8, 8);
        r->update_table[8] = '\0';
        r->update_company = in.u16();
        uint32_t n = in.u32();
        if (n > DBC_TEXT_LIMIT) {
            in.bad = true;
            return 0;
        }
        in.bytes(r->update_text, n, sizeof r->update_text - 1);
        // The text is cut to one byte less than the buffer, and the terminator goes after the last
        // kept byte.
        r->update_text[std::min<uint32_t>(n, sizeof r->update_text - 1)] = '\0';
    }
    return 0;
}

// The column of a permission rule: a field name or the table's full column name.
dd_column *permission_column(dd_table *t, const char *name) {
    const char *field = name;
    // A name longer than 9 characters with a dot at index 8 is read as table.column; its table
    // part must match the first 8 characters of t->name, ignoring case, or no column is returned.
    if (strlen(name) > 9 && name[8] == '.') {
        if (strncasecmp(name, t->name, 8) != 0)
            return nullptr;
        field = name + 9;
    }
    return dd_column_in_table(t, field);
}

int receive_dd_info(dbc_request *r, dbc_reader &in) {
    // After the mark come groups: an i32 group (DBC_PERMISSION_END stops), a u16 class, then rules
    // until the next mark, each a u16 rule, column text, u32 announced length and condition text;
    // the u32 retval comes last.
    if (in.u16() != DBC_PERMISSION_MARK) {
        in.bad = true; // the rest of the reply cannot be found
        kdb_errno = 215;
        return -1;
    }
    dd_table *t = r->table;
    bool failed = false;
    std::vector<dd_permission> rules;
    constexpr size_t kMaxRules = 65536;
    while (!in.bad) {
        int32_t group = static_cast<int32_t>(in.u32());
        if (in.bad || group == DBC_PERMISSION_END)
            break;
        uint16_t cls = in.u16();
        while (!in.bad) {
            uint16_t rule = in.u16();
            if (rule == DBC_PERMISSION_MARK)
                break;
            char column[18];
            uint32_t column_length = in.text(column, sizeof column);
            uint32_t announced = in.u32();
            // This static buffer is refilled for every rule, and its text goes to dd_pool_text
            // before the next read.
            static char condition[DBC_TEXT_LIMIT];
            uint32_t length = in.text(condition, sizeof condition);
            if (in.bad)
                break;
            condition[std::min(length, announced)] = '\0'; // a text longer than announced is cut
            dd_column *c = nullptr;
            if (column_length > 0) {
                // A column text that fills the 18-byte buffer is treated as unknown.
                c = column_length < sizeof column && t ? permission_column(t, column) : nullptr;
                if (!c) {
                    Log_mesg(kModule, __LINE__, "Unknown column", 0,
                             "Permission for unknown column %s in table %s", column, t ? t->name : "");
                    failed = true;
                }
            }
            // More than 65536 rules puts the reply out of step.
            if (rules.size() >= kMaxRules) {
                in.bad = true;
                break;
            }
            dd_permission p{};
            p.column = c;
            p.rule = static_cast<uint8_t>(rule);
            p.rule_class = static_cast<uint8_t>(cls);
            p.condition = dd_pool_text(condition);
            p.group = group;
            rules.push_back(p);
        }
    }
    r->retval = in.u32();
    // One unknown column or a bad read discards every rule gathered.
    if (in.bad || failed) {
        kdb_errno = 215;
        return -1;
    }
    dd_cache_entry *e = t ? dd_cached_entry(t->name) : nullptr;
    // Rules are kept only for a cached table and a zero retval; each is put at the head of the
    // list, so the cached order is the reverse of the reply, and a failed allocation silently
    // drops the rest.
    if (e && r->retval == 0) {
        for (const dd_permission &p : rules) {
            auto *rec = static_cast<dd_permission *>(dd_alloc(sizeof(dd_permission)));
            if (!rec)
                break;
            *rec = p;
            rec->next = e->permissions;
            e->permissions = rec;
        }
    }
    return 0;
}

using send_fn = int (*)(dbc_request *, STRM *);
using receive_fn = int (*)(dbc_request *, dbc_reader &);

// Entry k serves request type k, so both tables must keep the same order as the type numbers.
const send_fn kSend[DBC_REQUEST_TYPES] = {send_att_server, send_nothing, send_att_session, send_det_session,
                                          send_type4,      send_type5,   send_exe_session, send_exe_system,
                                          send_dd_info,    send_type9,   send_sql_message, send_exe_update,
                                          send_type12};
const receive_fn kReceive[DBC_REQUEST_TYPES] = {
    receive_att_server,  receive_retval,     receive_att_session, receive_retval,  receive_type4,
    receive_retval,      receive_exe,        receive_exe,         receive_dd_info, receive_nothing,
    receive_sql_message, receive_exe_update, receive_type12};

} // namespace

void dbc_set_view_io(dbc_view_writer writer, dbc_view_reader reader) {
    g_view_writer = writer ? writer : dbv_write_message_io;
    g_view_reader = reader ? reader : dbv_read_reply_io;
}

// started stays 0 for a request that is refused before any byte is written, which lets
// dbc_request_send keep the connection; it is 1 from the type byte on.
int dbc_write_request(dbc_request *r, STRM *out, int *started) {
    *started = 0;
    if (r->type >= DBC_REQUEST_TYPES || (r->type == SQL_MESSAGE && !g_view_writer)) {
        kdb_errno = 215;
        return -1;
    }
    // A dictionary that cannot be sent leaves the connection untouched.
    std::string body;
    // The dictionary body is built before the type byte, so its failure writes nothing.
    if (r->type == DD_INFO_TABLE && build_dd_info(r, body) != 0)
        return -1;
    *started = 1;
    put_u8(out, r->type);
    if (r->type == DD_INFO_TABLE) {
        put_u32(out, r->s_id);
        put_bytes(out, body.data(), static_cast<int>(body.size()));
        return 0;
    }
    return kSend[r->type](r, out);
}

int dbc_read_reply(dbc_request *r, STRM *in, int *in_step) {
    dbc_reader reader{in};
    // An unknown type returns -1 without reading anything and leaves the reader in step.
    int result = r->type < DBC_REQUEST_TYPES ? kReceive[r->type](r, reader) : -1;
    if (in_step)
        *in_step = reader.bad ? 0 : 1;
    // A reader out of step overrides any result with -1 and kdb_errno 215.
    if (reader.bad) {
        kdb_errno = 215;
        return -1;
    }
    return result;
}
