// QP_RDS: result data sets. The first 64 KB of a set live in pages from a process-wide pool; the
// bytes beyond go to an overflow file in the ERP's temporary folder. Rows are kept as fixed
// entries (plain, indexed, reduced) or in the sequential encoding, which writes only the columns
// that changed since the previous row; the sequential decoder stays within the set's bytes.
#include "qp_rds.h"

#include "al_alloc.h"
#include "al_isutl.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "qp_int.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

const char *const kModule = "QP_RDS";
// Upper bound on consecutive file numbers that open_overflow tries before giving up, when each
// name it tries is already taken.
constexpr int kOverflowTries = 1000;

// The free pages; kept for the process's life, so they stay reachable at its end.
std::vector<unsigned char *> &free_pages() {
    // The vector is created with new and never destroyed, so it outlives static destruction.
    // page_put pushes pages onto it and page_get pops them, and nothing here hands a page back to
    // free.
    static auto *pool = new std::vector<unsigned char *>();
    return *pool;
}
// The next number for an overflow file name. It is -1 until the first overflow file is opened,
// then seeded from the process id, and it counts up across all sets of the process.
// rds_reset_for_test puts it back to -1.
int g_overflow_next = -1;

// Takes the most recently freed page when the pool has one, otherwise mallocs RDS_PAGE bytes.
// Returns nullptr only when malloc fails.
unsigned char *page_get() {
    unsigned char *p;
    std::vector<unsigned char *> &pool = free_pages();
    if (!pool.empty()) {
        p = pool.back();
        pool.pop_back();
    } else {
        p = static_cast<unsigned char *>(malloc(RDS_PAGE));
        if (!p)
            return nullptr;
    }
    // A reused page still holds an earlier set's bytes. Zeroing makes a fresh page read the same
    // as an absent page, which rds_read_bytes fills with zeros.
    memset(p, 0, RDS_PAGE);
    return p;
}

void page_put(unsigned char *p) { free_pages().push_back(p); }

// Zeroed memory from the set's memory group. It lives as long as that group, which rds_free
// deletes only for sets created with RDS_OWN_GROUP.
void *group_alloc(rds *set, size_t n) {
    return mem_alloc(static_cast<int>(n), MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(set->group));
}

bool traced() { return qp_tracing(TT_MESSAGES); }

// Big-endian reads: the bytes 0x01 0x02 give 0x0102 = 258, and be32 of 01 02 03 04 gives
// 0x01020304.
uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// Writes most significant byte first, the inverse of be16. put32(p, 0x01020304) stores 01 02 03 04
// through two put16 calls.
void put16(unsigned char *p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char *p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xffff);
}

// The overflow file: "qp" and the number of six digits in the temporary folder, made only when
// the name is free (never through a link), readable by its owner alone.
int open_overflow(rds *set) {
    const char *dir = kse_tmp_dir();
    // Seeding from the pid makes different processes start at different numbers in the shared
    // folder. Within one process the counter keeps rising, so each set gets a new name.
    if (g_overflow_next < 0)
        g_overflow_next = static_cast<int>(getpid());
    char name[1200];
    for (int tries = 0; tries < kOverflowTries; tries++) {
        snprintf(name, sizeof name, "%s/qp%06d", dir, g_overflow_next++);
        // O_EXCL makes an existing name fail with EEXIST instead of being reused, and O_NOFOLLOW
        // refuses a symbolic link as the last path part.
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name is not an error: the loop moves on to the next number, up to
            // kOverflowTries names in all.
            if (errno == EEXIST)
                continue;
            // errno is saved before Log_mesg, whose own calls may change it, so both messages
            // report the open failure.
            int e = errno;
            Log_mesg(kModule, __LINE__, "open_overflow_file", 0, "Can't create overflow-file <%s>, errno %d",
                     name, e);
            qp_set_errno(304);
            qp_error("Can't open %s (error %d)", name, e);
            return -1;
        }
        // If no stream can be made, the descriptor is closed and the just-created file removed, so
        // a failed open leaves no file behind.
        STRM *s = stream_new_fd(fd, "w+", 0, STRM_BUFSIZ, nullptr);
        if (!s) {
            int e = errno;
            close(fd);
            unlink(name);
            qp_error("Can't open %s (error %d)", name, e);
            return -1;
        }
        // The name is kept beside the stream so close_overflow can unlink the file when the set is
        // reset.
        set->overflow_name = strdup(name);
        set->overflow = s;
        return 0;
    }
    // Every tried name was taken. name still holds the last one tried, and EEXIST is reported as
    // the cause.
    qp_set_errno(304);
    qp_error("Can't open %s (error %d)", name, EEXIST);
    return -1;
}

// Closes the stream before unlinking the file and nulls both fields, so a second call does
// nothing. rds_reset calls this for every reset.
void close_overflow(rds *set) {
    if (set->overflow) {
        sclose(set->overflow);
        set->overflow = nullptr;
    }
    if (set->overflow_name) {
        unlink(set->overflow_name);
        free(set->overflow_name);
        set->overflow_name = nullptr;
    }
}

// Only the kind bits (mask 14) are compared with RDS_SEQ. Other flag bits, such as RDS_KEEP or
// RDS_OWN_GROUP, do not change the answer.
bool is_sequential(const rds *set) { return (set->flags & 14) == RDS_SEQ; }

// The bytes of entry number n of a fixed-entry set.
uint32_t entry_offset(const rds *set, uint32_t n) { return n * static_cast<uint32_t>(rds_entry_size(set)); }

// Adds 256 slots per call (0, 256, 512, ...). realloc keeps the existing entries, and on failure
// the old index and capacity stay as they were.
int grow_index(rds *set) {
    uint32_t cap = set->index_cap + 256;
    auto *p = static_cast<int32_t *>(realloc(set->index, cap * sizeof(int32_t)));
    if (!p)
        return -1;
    set->index = p;
    set->index_cap = cap;
    return 0;
}

// Numeric types have fixed widths. Strings and any other type fall back to the size declared in
// the column.
int scalar_size(const rds_col *c) {
    switch (c->type) {
    case RT_BYTE:
        return 1;
    case RT_SHORT:
        return 2;
    case RT_LONG:
    case RT_FLOAT:
        return 4;
    case RT_DOUBLE:
        return 8;
    default:
        return c->size;
    }
}

// Maps a column state to the 2-bit code used in packed state bytes: UNREF 1, CLEAR 2, NULL 3, and
// RS_VALUE or anything else 0.
int code_of_state(int state) {
    switch (state & RS_MASK) {
    case RS_UNREF:
        return 1;
    case RS_CLEAR:
        return 2;
    case RS_NULL:
        return 3;
    default:
        return 0;
    }
}

// The inverse of code_of_state. Masking with 3 keeps any code inside the four-entry table.
int state_of_code(int code) {
    static const int states[4] = {RS_VALUE, RS_UNREF, RS_CLEAR, RS_NULL};
    return states[code & 3];
}

// Returns -1, 0 or 1 for numbers. Bytes compare as unsigned bytes, SHORT and LONG as signed 32-bit
// values, FLOAT and DOUBLE as doubles, and strings through qp_strcmp_len over size times depth. An
// unknown type reports an error and counts as equal.
int compare_column(const rds_col *c, const unsigned char *a, const unsigned char *b) {
    const unsigned char *x = a + c->offset, *y = b + c->offset;
    switch (c->type) {
    case RT_BYTE:
        return (x[0] > y[0]) - (x[0] < y[0]);
    case RT_SHORT:
    case RT_LONG: {
        int32_t u = rds_get_long(c, a), v = rds_get_long(c, b);
        return (u > v) - (u < v);
    }
    case RT_FLOAT:
    case RT_DOUBLE: {
        double u = rds_get_double(c, a), v = rds_get_double(c, b);
        return (u > v) - (u < v);
    }
    case RT_STRING:
    case RT_LSTRING:
        return qp_strcmp_len(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y),
                             rds_value_size(c));
    default:
        qp_error("Unknown type %d in rds_compare_col", c->type);
        return 0;
    }
}

// ---- Sequential encoding ----

int encode_row(rds *set, const unsigned char *row, std::vector<unsigned char> &out) {
    // Rows are numbered from 1: the first appended row gets number 1, the fifth gets 5.
    uint32_t number = set->stored + 1;
    out.clear();
    // An encoded row: a 4-byte row number and a 2-byte first column number. Then, for each written
    // column, a state byte (RS_LAST on the final one), its value bytes when the state has
    // RS_VALUE, and a 2-byte number of the next written column. With one changed LONG column 2,
    // that is 4+2+1+4 = 11 bytes.
    out.resize(6);
    put32(out.data(), number);
    // The first row has no previous row in work to compare with, so every column is written.
    bool first = set->stored == 0;
    std::vector<int> written;
    for (int i = 0; i < set->ncols; i++) {
        const rds_col &c = set->cols[i];
        // A column state of 0 is treated as RS_VALUE, here and at the other places that read
        // states.
        int state = c.state & RS_MASK;
        if (!state)
            state = RS_VALUE;
        // A value column counts as changed when its previous state was not a value or its bytes
        // differ from the previous row kept in work. A non-value column counts as changed only
        // when its state differs.
        int prev = set->cols[i].prev_state & RS_MASK;
        bool changed;
        if (first)
            changed = true;
        else if (state == RS_VALUE)
            changed =
                prev != RS_VALUE || memcmp(row + c.offset, set->work + c.offset, rds_value_size(&c)) != 0;
        else
            changed = state != prev;
        if (changed)
            written.push_back(i);
    }
    // A row equal to the previous one still takes 7 bytes: number, column 1 and one
    // RS_LAST|RS_SAME byte. Seven bytes is also the least that decode_row accepts.
    if (written.empty()) {
        put16(out.data() + 4, 1);
        out.push_back(RS_LAST | RS_SAME);
    } else {
        put16(out.data() + 4, static_cast<unsigned>(written.front() + 1));
        for (size_t w = 0; w < written.size(); w++) {
            rds_col &c = set->cols[written[w]];
            int state = c.state & RS_MASK;
            if (!state)
                state = RS_VALUE;
            bool last = w + 1 == written.size();
            out.push_back(static_cast<unsigned char>(state | (last ? RS_LAST : 0)));
            // Only columns whose state has the RS_VALUE bit carry bytes. Other states are written
            // as the state byte alone.
            if (state & RS_VALUE) {
                int n = rds_value_size(&c);
                const unsigned char *v = row + c.offset;
                // Trailing blanks of an LSTRING are dropped and the kept length goes in front. A
                // 10-byte "AB" followed by eight blanks becomes 00 02 'A' 'B', 4 bytes instead of
                // 10. decode_row pads the blanks back.
                if (c.type == RT_LSTRING) {
                    while (n > 0 && v[n - 1] == ' ')
                        n--;
                    out.push_back(static_cast<unsigned char>(n >> 8));
                    out.push_back(static_cast<unsigned char>(n));
                }
                out.insert(out.end(), v, v + n);
            }
            if (!last) {
                size_t at = out.size();
                out.resize(at + 2);
                put16(out.data() + at, static_cast<unsigned>(written[w + 1] + 1));
            }
        }
    }
    // Records each column's state and the whole row as "previous". The next encode_row compares
    // against both, and decode_row rebuilds the same picture on reading.
    for (int i = 0; i < set->ncols; i++) {
        rds_col &c = set->cols[i];
        int state = c.state & RS_MASK;
        c.prev_state = static_cast<uint8_t>(state ? state : RS_VALUE);
    }
    memcpy(set->work, row, set->row_size);
    return 0;
}

// Decodes one row at the sequential offset into the work buffer (the previous row); the
// number of bytes used, or -1 when the row does not stay within the set's bytes and columns.
int decode_row(rds *set) {
    // Reads at most max_entry bytes, the largest encoded row, and never past total. The row is
    // then parsed from set->buffer alone.
    uint32_t left = set->total - set->seq_offset;
    uint32_t want = std::min<uint32_t>(left, set->max_entry);
    // Fewer than 7 bytes cannot hold the 6-byte header plus one state byte.
    if (want < 7)
        return -1;
    unsigned char *b = set->buffer;
    if (rds_read_bytes(set, set->seq_offset, b, want) != 0)
        return -1;
    uint32_t at = 6;
    // Column numbers must strictly increase. Each column is decoded at most once, so the loop runs
    // at most ncols times.
    int col = be16(b + 4);
    int previous = 0;
    for (;;) {
        if (col < 1 || col > set->ncols || col <= previous || at + 1 > want)
            return -1;
        previous = col;
        rds_col &c = set->cols[col - 1];
        int state = b[at++];
        // A state byte whose state bits are zero leaves the column's state as the previous row had
        // it. Columns not listed also keep their earlier state and work bytes.
        if (state & RS_MASK)
            c.state = static_cast<uint8_t>(state & RS_MASK);
        if (state & RS_VALUE) {
            uint32_t room = static_cast<uint32_t>(rds_value_size(&c));
            unsigned char *v = set->work + c.offset;
            if (c.type == RT_LSTRING) {
                if (at + 2 > want)
                    return -1;
                uint32_t n = be16(b + at);
                at += 2;
                // A length beyond the column's room is rejected, so the blank padding count room -
                // n cannot wrap.
                if (n > room || at + n > want)
                    return -1;
                memcpy(v, b + at, n);
                memset(v + n, ' ', room - n);
                at += n;
            } else {
                if (at + room > want)
                    return -1;
                memcpy(v, b + at, room);
                at += room;
            }
        }
        if (state & RS_LAST)
            break;
        if (at + 2 > want)
            return -1;
        col = be16(b + at);
        at += 2;
    }
    // Bytes used by this row. rds_next adds it to seq_offset to reach the next row.
    return static_cast<int>(at);
}

} // namespace

// ---- Storage ----

int rds_write_bytes(rds *set, uint32_t offset, const void *bytes, uint32_t n) {
    // Writing zero bytes is an illegal call. A start past total would leave a hole, so writes may
    // begin anywhere up to total, including exactly at total for appends.
    if (n == 0 || offset > set->total) {
        if (n == 0)
            qp_illegal(kModule, __LINE__);
        else
            qp_error("W: Part of overflow skipped (tot %d offset %d)\n", static_cast<int>(set->total),
                     static_cast<int>(offset));
        return -1;
    }
    const auto *src = static_cast<const unsigned char *>(bytes);
    uint32_t at = offset, left = n;
    // Bytes below RDS_IN_PAGES go into pages, each allocated on first touch. A write starting 10
    // bytes before a page end with n = 30 puts 10 bytes at that page's tail and 20 at the next
    // page's start.
    while (left && at < RDS_IN_PAGES) {
        uint32_t page = at / RDS_PAGE, within = at % RDS_PAGE;
        if (!set->pages[page] && !(set->pages[page] = page_get()))
            return -1;
        uint32_t k = std::min(left, RDS_PAGE - within);
        memcpy(set->pages[page] + within, src, k);
        src += k;
        at += k;
        left -= k;
    }
    // The rest goes to the overflow file at offset at - RDS_IN_PAGES. The file is opened on the
    // first write that reaches past the pages.
    if (left) {
        if (!set->overflow && open_overflow(set) != 0)
            return -1;
        if (sseek(set->overflow, static_cast<long>(at - RDS_IN_PAGES), 0) < 0 ||
            swrite(src, static_cast<int>(left), set->overflow) != static_cast<int>(left)) {
            qp_set_errno(errno ? errno : 304);
            qp_error("swrite error %d", errno);
            return -1;
        }
        // Each write is flushed before success is reported. A flush failure makes the whole call
        // fail even though swrite succeeded.
        if (sflush(set->overflow) != 0) {
            qp_set_errno(errno ? errno : 304);
            qp_error("sflush error %d", errno);
            return -1;
        }
        at += left;
    }
    // total only grows. Rewriting bytes inside the set, as replaced entries do, leaves it
    // unchanged.
    if (at > set->total)
        set->total = at;
    return 0;
}

int rds_read_bytes(rds *set, uint32_t offset, void *bytes, uint32_t n) {
    // An offset equal to total passes this check but then has nothing to read, and falls into the
    // illegal-call case below.
    if (offset > set->total) {
        qp_error("R: Part of overflow skipped (tot %d offset %d)\n", static_cast<int>(set->total),
                 static_cast<int>(offset));
        return -1;
    }
    // Reads are clipped at total: with total 100, offset 90 and n 20, only 10 bytes are copied and
    // the rest of the caller's buffer is left untouched.
    n = std::min(n, set->total - offset);
    if (n == 0) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    auto *dst = static_cast<unsigned char *>(bytes);
    uint32_t at = offset, left = n;
    while (left && at < RDS_IN_PAGES) {
        uint32_t page = at / RDS_PAGE, within = at % RDS_PAGE;
        uint32_t k = std::min(left, RDS_PAGE - within);
        // A page never written reads as zeros, matching the zeroed pages page_get hands out.
        if (set->pages[page])
            memcpy(dst, set->pages[page] + within, k);
        else
            memset(dst, 0, k);
        dst += k;
        at += k;
        left -= k;
    }
    if (left) {
        // Bytes past the pages need the overflow stream. Without it the read fails.
        if (!set->overflow || sseek(set->overflow, static_cast<long>(at - RDS_IN_PAGES), 0) < 0 ||
            sread(dst, static_cast<int>(left), set->overflow) != static_cast<int>(left)) {
            qp_error("sread error %d", errno);
            return -1;
        }
    }
    return 0;
}

// ---- Sets ----

rds *rds_create(int entry_size, int row_size, int ncols, const rds_col *cols, int group, uint32_t flags) {
    // Both sizes must fit RDS_LIMIT and no count may be negative. The narrowing casts to uint16_t
    // below rely on this.
    if (entry_size > RDS_LIMIT || row_size > RDS_LIMIT || entry_size < 0 || row_size < 0 || ncols < 0) {
        Log_mesg(kModule, __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n", entry_size,
                 row_size, RDS_LIMIT);
        return nullptr;
    }
    // The kind bits must name a known layout. An unknown kind is only reported, and the set is
    // still created with it.
    uint32_t kind = flags & 14;
    if (kind != RDS_SEQ && kind != RDS_PLAIN && kind != RDS_INDEXED && kind != (RDS_PLAIN | RDS_INDEXED))
        fprintf(stderr, "Illegal flag for RDS: %o (%o)\n", flags, kind);
    // Group 0 asks for a private memory group, marked RDS_OWN_GROUP so rds_free deletes it. Only
    // sets in a caller's group are chained into qp_current's list at the end.
    bool own = group == 0;
    if (own) {
        group = mem_group_new(0, 1024);
        if (!group)
            return nullptr;
        flags |= RDS_OWN_GROUP;
    }
    auto *set = static_cast<rds *>(mem_alloc(sizeof(rds), MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(group)));
    if (!set) {
        if (own)
            mem_group_delete(group);
        return nullptr;
    }
    set->group = group;
    set->flags = flags;
    set->ncols = static_cast<uint16_t>(ncols);
    set->row_size = static_cast<uint16_t>(row_size);
    set->entry_size = static_cast<uint16_t>(entry_size);
    // Column descriptors are copied into the set's group, and every state and previous state
    // starts as RS_VALUE.
    if (ncols) {
        set->cols = static_cast<rds_col *>(group_alloc(set, sizeof(rds_col) * ncols));
        if (!set->cols)
            return nullptr;
        if (cols)
            memcpy(set->cols, cols, sizeof(rds_col) * ncols);
        for (int i = 0; i < ncols; i++)
            set->cols[i].state = set->cols[i].prev_state = RS_VALUE;
    }
    // A reduced entry is the row followed by 2-bit state codes, four per byte, rounded up. Five
    // columns need 2 bytes, so entry_size becomes row_size + 2.
    if (flags & RDS_REDUCED) {
        int packed = (ncols + 3) / 4;
        set->work = static_cast<unsigned char *>(group_alloc(set, packed ? packed : 1));
        set->entry_size = static_cast<uint16_t>(row_size + packed);
    } else if (kind == RDS_SEQ) {
        set->work = static_cast<unsigned char *>(group_alloc(set, row_size ? row_size : 1));
        // An encoded row: number, first column, per column state, next column, and the value.
        set->max_entry = static_cast<uint32_t>(6 + 5 * ncols + row_size);
        set->entry_size = static_cast<uint16_t>(std::min<uint32_t>(set->max_entry, 65535));
    }
    // set->buffer must hold either a whole fixed entry or a whole encoded row, as rds_next,
    // store_entry and decode_row all use it.
    uint32_t buffer = std::max<uint32_t>(set->entry_size, set->max_entry);
    set->buffer = static_cast<unsigned char *>(group_alloc(set, buffer ? buffer : 1));
    // Indexed sets start with 256 index slots; rds_insert grows the index as it fills.
    if (flags & RDS_INDEXED)
        grow_index(set);
    if (!own && qp_current) {
        set->next = qp_current->rds_list;
        qp_current->rds_list = set;
    }
    return set;
}

// Sets flagged RDS_KEEP survive a reset unless forced. The index array, keys and group
// specification are kept, so only the contents and read position are cleared.
void rds_reset(rds *set, int force) {
    if (!set || ((set->flags & RDS_KEEP) && !force))
        return;
    close_overflow(set);
    // Pages go back to the process-wide pool for reuse by any set, rather than being freed.
    for (unsigned char *&p : set->pages) {
        if (p)
            page_put(p);
        p = nullptr;
    }
    set->nentries = set->pos = set->total = set->stored = 0;
    set->seq_offset = set->seq_row = 0;
    for (int i = 0; i < set->ncols; i++)
        set->cols[i].state = set->cols[i].prev_state = RS_VALUE;
}

// A forced reset, then the index is freed. The set's own memory lives in its group and is released
// only when the set owns that group.
void rds_free(rds *set) {
    if (!set)
        return;
    rds_reset(set, 1);
    free(set->index);
    set->index = nullptr;
    set->index_cap = 0;
    if (set->flags & RDS_OWN_GROUP)
        mem_group_delete(set->group);
}

void rds_reset_list(rds *list, int force) {
    for (rds *s = list; s; s = s->next)
        rds_reset(s, force);
}

// next is read before rds_free, since freeing a set that owns its group deletes the memory holding
// s.
void rds_free_list(rds **list) {
    for (rds *s = *list; s;) {
        rds *next = s->next;
        rds_free(s);
        s = next;
    }
    *list = nullptr;
}

// Walking by pointer to link lets the head be unlinked like any other set. Kept sets stay in their
// order.
void rds_free_unkept(rds **list) {
    for (rds **l = list; *l;) {
        rds *s = *l;
        if (s->flags & RDS_KEEP) {
            l = &s->next;
            continue;
        }
        *l = s->next;
        rds_free(s);
    }
}

// Frees every set in the given memory group and unlinks it, leaving sets of other groups in place.
void rds_free_group(rds **list, int group) {
    for (rds **l = list; *l;) {
        rds *s = *l;
        if (s->group != group) {
            l = &s->next;
            continue;
        }
        *l = s->next;
        rds_free(s);
    }
}

// keys is a zero-terminated list of 1-based column numbers, negative for descending (see
// rds_compare). {2, -1, 0} is copied with its terminator. A null list clears the keys.
void rds_set_keys(rds *set, const int16_t *keys) {
    set->keys = nullptr;
    if (!keys)
        return;
    int n = 0;
    while (keys[n])
        n++;
    set->keys = static_cast<int16_t *>(group_alloc(set, sizeof(int16_t) * (n + 1)));
    if (set->keys)
        memcpy(set->keys, keys, sizeof(int16_t) * (n + 1));
}

// With no keys, g->keys stays null from the zeroed allocation, and rds_add_grouped then treats the
// whole set as a single group.
void rds_set_group(rds *set, const int16_t *keys, int nfunc, const rds_func *funcs) {
    auto *g = static_cast<rds_group *>(group_alloc(set, sizeof(rds_group)));
    if (!g)
        return;
    int n = 0;
    while (keys && keys[n])
        n++;
    if (n) {
        g->keys = static_cast<int16_t *>(group_alloc(set, sizeof(int16_t) * (n + 1)));
        memcpy(g->keys, keys, sizeof(int16_t) * (n + 1));
    }
    g->nfunc = nfunc;
    if (nfunc) {
        g->funcs = static_cast<rds_func *>(group_alloc(set, sizeof(rds_func) * nfunc));
        memcpy(g->funcs, funcs, sizeof(rds_func) * nfunc);
    }
    set->group_spec = g;
}

// Non-reduced sets store exactly a row per entry, whatever entry_size was given to rds_create.
int rds_entry_size(const rds *set) {
    if (set->flags & RDS_REDUCED)
        return set->entry_size;
    return set->row_size;
}

// A depth of 0 counts as 1: size 4 with depth 3 gives 12 bytes, and with depth 0 gives 4.
int rds_value_size(const rds_col *col) { return col->size * std::max<int>(col->depth, 1); }

// Four 2-bit codes per byte, column 0 in the low bits. Column 5 is byte 1, shifted right by 2.
int rds_packed_state(const unsigned char *states, int column) {
    return (states[column / 4] >> (2 * (column % 4))) & 3;
}

// Clears the (ncols + 3) / 4 bytes first, since codes are ORed in.
void rds_pack_states(const rds *set, unsigned char *states) {
    memset(states, 0, (set->ncols + 3) / 4);
    for (int i = 0; i < set->ncols; i++)
        states[i / 4] =
            static_cast<unsigned char>(states[i / 4] | (code_of_state(set->cols[i].state) << (2 * (i % 4))));
}

// col must point into this set's descriptors. Only the state bits are replaced, and other bits in
// col->state are kept.
void rds_set_state(rds *set, rds_col *col, int state) {
    if (col < set->cols || col >= set->cols + set->ncols) {
        fprintf(stderr, "RdsId out of range: %d (nr_cols %d)\n", static_cast<int>(col - set->cols),
                set->ncols);
        return;
    }
    if ((col->state & RS_MASK) == (state & RS_MASK))
        return;
    col->state = static_cast<uint8_t>((col->state & ~RS_MASK) | (state & RS_MASK));
}

// ---- Writing rows ----

namespace {

// Stores row (and, in a reduced set, the packed states of the descriptors) as entry n.
int store_entry(rds *set, uint32_t n, const unsigned char *row) {
    // In a reduced set the row and its packed current states are built in set->buffer and written
    // as one entry. An entry size of zero writes nothing and reports success.
    uint32_t offset = entry_offset(set, n);
    if (set->flags & RDS_REDUCED) {
        unsigned char *e = set->buffer;
        memcpy(e, row, set->row_size);
        rds_pack_states(set, e + set->row_size);
        return set->entry_size ? rds_write_bytes(set, offset, e, set->entry_size) : 0;
    }
    return set->row_size ? rds_write_bytes(set, offset, row, set->row_size) : 0;
}

// Reads entry n into buffer; its packed states (reduced sets) follow the row.
int load_entry(rds *set, uint32_t n, unsigned char *buffer) {
    // buffer must hold rds_entry_size bytes. An entry size of zero reads nothing and succeeds.
    int size = rds_entry_size(set);
    if (!size)
        return 0;
    return rds_read_bytes(set, entry_offset(set, n), buffer, static_cast<uint32_t>(size));
}

} // namespace

int rds_append(rds *set, const unsigned char *row) {
    // Indexed sets must go through rds_insert so the index stays in step with the entries.
    if (set->flags & RDS_INDEXED) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    // Sequential rows go at the end of the bytes. seq_offset is left at total, so reading needs
    // rds_rewind first, and rds_next's end check then matches.
    if (is_sequential(set)) {
        std::vector<unsigned char> bytes;
        encode_row(set, row, bytes);
        if (rds_write_bytes(set, set->total, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
            return -1;
        set->seq_offset = set->total;
        // max_entry grows with the largest row seen, so decode_row's read window always covers a
        // whole row.
        set->max_entry = std::max<uint32_t>(set->max_entry, static_cast<uint32_t>(bytes.size()));
        set->stored++;
        set->nentries++;
        return 0;
    }
    // Entries are numbered by arrival. With 12-byte rows and 3 stored, the new row lands at offset
    // 36 and total becomes 48.
    if (store_entry(set, set->stored, row) != 0)
        return -1;
    set->stored++;
    set->nentries++;
    if (set->total < entry_offset(set, set->stored))
        set->total = entry_offset(set, set->stored);
    return 0;
}

int rds_insert(rds *set, const unsigned char *row, uint32_t position, int replace) {
    if (!(set->flags & RDS_INDEXED)) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    // Replace needs an existing slot (position below nentries). Insert may also go right after the
    // last slot.
    if (replace ? position >= set->nentries : position > set->nentries) {
        qp_error("InsIdx too large (rds->tot_entry %d ins_idx %d)\n", static_cast<int>(set->nentries),
                 static_cast<int>(position));
        return -1;
    }
    // Replace overwrites the entry the slot points to, keeping its entry number.
    if (replace)
        return store_entry(set, static_cast<uint32_t>(set->index[position]), row);
    if (set->nentries >= set->index_cap && grow_index(set) != 0)
        return -1;
    // A new row always takes the next entry number. Only the index records order: with index
    // [0,2,1], inserting at position 1 stores entry 3 and gives [0,3,2,1].
    uint32_t n = set->stored;
    if (store_entry(set, n, row) != 0)
        return -1;
    set->stored++;
    if (set->total < entry_offset(set, set->stored))
        set->total = entry_offset(set, set->stored);
    memmove(set->index + position + 1, set->index + position, (set->nentries - position) * sizeof(int32_t));
    set->index[position] = static_cast<int32_t>(n);
    set->nentries++;
    return 0;
}

int rds_search(rds *set, const unsigned char *row, uint32_t *position, unsigned char *buffer,
               const unsigned char *states, const int16_t *keys) {
    // Binary search over index order. It returns 1 with the matching slot, or 0 with the slot
    // where the row would be inserted. buffer must hold an entry.
    uint32_t lo = 0, hi = set->nentries;
    const unsigned char *entry_states = nullptr;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (load_entry(set, static_cast<uint32_t>(set->index[mid]), buffer) != 0)
            return -1;
        // Entry states are used only when the caller gives states for the row and the set is
        // reduced, since only reduced entries carry packed states.
        if (set->flags & RDS_REDUCED)
            entry_states = buffer + set->row_size;
        int c = rds_compare(set, row, states, buffer, states ? entry_states : nullptr, keys);
        if (c == 0) {
            *position = mid;
            return 1;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    *position = lo;
    return 0;
}

namespace {

const unsigned char *row_states(rds *set, unsigned char *packed) {
    if (!(set->flags & RDS_REDUCED))
        return nullptr;
    rds_pack_states(set, packed);
    return packed;
}

} // namespace

int rds_insert_sorted(rds *set, const unsigned char *row) {
    uint32_t pos = 0;
    // One extra byte keeps both vectors non-empty when the entry size or column count is 0.
    std::vector<unsigned char> buffer(rds_entry_size(set) + 1), packed((set->ncols + 3) / 4 + 1);
    const unsigned char *states = row_states(set, packed.data());
    int found = rds_search(set, row, &pos, buffer.data(), states, set->keys);
    if (found < 0)
        return -1;
    // Equal keys keep their arrival order.
    while (found == 1 && pos < set->nentries) {
        if (load_entry(set, static_cast<uint32_t>(set->index[pos]), buffer.data()) != 0)
            return -1;
        if (rds_compare(set, row, states, buffer.data(), states ? buffer.data() + set->row_size : nullptr,
                        set->keys) != 0)
            break;
        pos++;
    }
    return rds_insert(set, row, pos, 0);
}

// A duplicate is not inserted and gives 0, the same result as a successful insert.
int rds_insert_unique(rds *set, const unsigned char *row) {
    uint32_t pos = 0;
    std::vector<unsigned char> buffer(rds_entry_size(set) + 1), packed((set->ncols + 3) / 4 + 1);
    const unsigned char *states = row_states(set, packed.data());
    int found = rds_search(set, row, &pos, buffer.data(), states, set->keys);
    if (found != 0)
        return found < 0 ? -1 : 0;
    return rds_insert(set, row, pos, 0);
}

int rds_insert_unique_value(rds *set, const unsigned char *row) {
    // In a non-reduced set, a row whose first column holds no value is not inserted and counts as
    // success.
    if (!(set->flags & RDS_REDUCED) && set->ncols && (set->cols[0].state & RS_MASK) != RS_VALUE)
        return 0;
    return rds_insert_unique(set, row);
}

// ---- Grouping ----

namespace {

// Prepares a new group row: COUNT starts at 1. A reference counter with stored v becomes 2v for
// action 1, -2v for 2, 2v+1 for 3, else 0. v = 5 with action 3 gives 11. Other functions keep the
// row's own value.
int init_group_row(rds *set, unsigned char *row, int action) {
    rds_group *g = set->group_spec;
    for (int i = 0; i < g->nfunc; i++) {
        const rds_func &f = g->funcs[i];
        if (f.column < 1 || f.column > set->ncols)
            continue;
        rds_col *c = &set->cols[f.column - 1];
        switch (f.function) {
        case RG_COUNT:
            rds_put_long(c, row, 1);
            rds_set_state(set, c, RS_VALUE);
            break;
        case RG_REFCNTD:
        case RG_REFCNTU: {
            // RG_REFCNTD takes the low three bits of action, and RG_REFCNTU the next three bits.
            int a = f.function == RG_REFCNTD ? action & 7 : (action & 56) >> 3;
            int32_t v = rds_get_long(c, row);
            rds_put_long(c, row, a == 1 ? 2 * v : a == 2 ? -2 * v : a == 3 ? 2 * v + 1 : 0);
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// A group function on a number: MIN, MAX, the sums (a value of 0 adds nothing; integers wrap),
// and on integers the reference counters. False for a function that the type does not have.
template <typename T> bool group_number(int function, int action, T old, T v, T &now) {
    switch (function) {
    case RG_MIN:
        now = std::min(old, v);
        return true;
    case RG_MAX:
        now = std::max(old, v);
        return true;
    case RG_SUML:
    case RG_AVGL:
    case RG_SUMD:
    case RG_AVGD:
        if (v != 0) {
            if constexpr (std::is_integral_v<T>)
                now = static_cast<T>(static_cast<uint32_t>(old) + static_cast<uint32_t>(v));
            else
                now = old + v;
        }
        return true;
    // Counter update: action 1 adds 2, action 2 subtracts 2, action 3 sets 1, and any other action
    // keeps the value. Floating types fall through to the error.
    case RG_REFCNTD:
    case RG_REFCNTU:
        if constexpr (std::is_integral_v<T>) {
            int a = function == RG_REFCNTD ? action & 7 : (action & 56) >> 3;
            now = a == 1 ? old + 2 : a == 2 ? old - 2 : a == 3 ? 1 : old;
            return true;
        }
        break;
    default:
        break;
    }
    qp_error("Illegal function in upd_group (%d)", function);
    return false;
}

// Applies the row to the stored group row; 1 when something changed, 0 not, -1 error.
int update_group_row(rds *set, unsigned char *stored, const unsigned char *row, int action) {
    rds_group *g = set->group_spec;
    int changed = 0;
    for (int i = 0; i < g->nfunc; i++) {
        const rds_func &f = g->funcs[i];
        if (f.column < 1 || f.column > set->ncols)
            continue;
        const rds_col *c = &set->cols[f.column - 1];
        // COUNT adds 1 whatever the column's type and always counts as a change.
        if (f.function == RG_COUNT) {
            rds_put_long(c, stored, rds_get_long(c, stored) + 1);
            changed = 1;
            continue;
        }
        switch (c->type) {
        case RT_BYTE:
        case RT_SHORT:
        case RT_LONG: {
            int32_t old = rds_get_long(c, stored), now = old;
            if (!group_number(f.function, action, old, rds_get_long(c, row), now))
                return -1;
            if (now != old) {
                rds_put_long(c, stored, now);
                changed = 1;
            }
            break;
        }
        case RT_FLOAT:
        case RT_DOUBLE: {
            double old = rds_get_double(c, stored), now = old;
            if (!group_number(f.function, action, old, rds_get_double(c, row), now))
                return -1;
            if (now != old) {
                rds_put_double(c, stored, now);
                changed = 1;
            }
            break;
        }
        case RT_STRING:
        case RT_LSTRING: {
            // Strings allow only MIN and MAX. Another function ends the loop, returning what has
            // changed so far without applying the later functions.
            if (f.function != RG_MIN && f.function != RG_MAX) {
                if (qp_tracing(~0u))
                    fprintf(stderr, "Illegal function for strings\n");
                return changed;
            }
            int n = rds_value_size(c);
            int cmp = qp_strcmp_len(reinterpret_cast<const char *>(row + c->offset),
                                    reinterpret_cast<const char *>(stored + c->offset), n);
            if ((f.function == RG_MIN && cmp < 0) || (f.function == RG_MAX && cmp > 0)) {
                memcpy(stored + c->offset, row + c->offset, n);
                changed = 1;
            }
            break;
        }
        default:
            qp_error("Illegal type in upd_group (%d)", c->type);
            return -1;
        }
    }
    return changed;
}

} // namespace

// Needs a group specification and an indexed set. A matching group row is updated in place, and a
// new group gets a fresh row inserted in key order.
int rds_add_grouped(rds *set, const unsigned char *row, int action) {
    rds_group *g = set->group_spec;
    if (!g || !(set->flags & RDS_INDEXED)) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    std::vector<unsigned char> buffer(rds_entry_size(set) + 1), work(set->row_size + 1);
    uint32_t pos = 0;
    int found;
    // Without group keys every row falls into one group, held in index slot 0.
    if (g->keys) {
        found = rds_search(set, row, &pos, buffer.data(), nullptr, g->keys);
    } else {
        found = set->nentries ? 1 : 0;
        pos = 0;
        if (found && load_entry(set, static_cast<uint32_t>(set->index[0]), buffer.data()) != 0)
            return -1;
    }
    if (found < 0)
        return -1;
    if (found == 1) {
        memcpy(work.data(), buffer.data(), set->row_size);
        int changed = update_group_row(set, work.data(), row, action);
        if (changed < 0)
            return -1;
        if (changed) {
            // The stored entry keeps its own states.
            if (set->flags & RDS_REDUCED) {
                memcpy(buffer.data(), work.data(), set->row_size);
                return rds_write_bytes(set, entry_offset(set, static_cast<uint32_t>(set->index[pos])),
                                       buffer.data(), set->entry_size);
            }
            return rds_insert(set, work.data(), pos, 1);
        }
        return 0;
    }
    // No group matched: the incoming row, prepared by init_group_row, becomes the group's row at
    // the search's insertion slot.
    memcpy(work.data(), row, set->row_size);
    init_group_row(set, work.data(), action);
    return rds_insert(set, work.data(), pos, 0);
}

// ---- Reading ----

void rds_rewind(rds *set) {
    // Fixed-entry sets restart at slot 0, and sequential sets at byte 0 and row 0.
    set->pos = 0;
    set->seq_offset = 0;
    set->seq_row = 0;
    // Decoding builds each row over the previous one, so the previous row starts out zeroed.
    if (is_sequential(set) && set->work)
        memset(set->work, 0, set->row_size);
}

// Returns 0 with a row, 1 at the end and -1 on a read or decode error. row may be null when only
// the column states are wanted.
int rds_next(rds *set, unsigned char *row) {
    if (set->pos >= set->nentries) {
        // A sequential set must end where its bytes end.
        if (is_sequential(set) && set->nentries && set->seq_offset != set->total)
            return -1;
        return 1;
    }
    if (is_sequential(set)) {
        int used = decode_row(set);
        if (used < 0)
            return -1;
        set->seq_offset += static_cast<uint32_t>(used);
        set->seq_row++;
        set->pos++;
        // row may be work itself, in which case the copy is skipped.
        if (row && row != set->work)
            memcpy(row, set->work, set->row_size);
        return 0;
    }
    // Indexed sets read in index order, others in entry order.
    uint32_t n = (set->flags & RDS_INDEXED) ? static_cast<uint32_t>(set->index[set->pos]) : set->pos;
    if (load_entry(set, n, set->buffer) != 0)
        return -1;
    // Reduced entries carry their own states, which are restored into the column descriptors for
    // the caller.
    if (set->flags & RDS_REDUCED)
        for (int i = 0; i < set->ncols; i++)
            set->cols[i].state =
                static_cast<uint8_t>(state_of_code(rds_packed_state(set->buffer + set->row_size, i)));
    if (row)
        memcpy(row, set->buffer, set->row_size);
    set->pos++;
    return 0;
}

int rds_at_end(rds *set) { return set->pos >= set->nentries; }

// The row last returned by rds_next (slot pos - 1), or zeros before the first call or in an empty
// set. A failed load leaves row unchanged.
void rds_current(rds *set, unsigned char *row) {
    if (!set->nentries || set->pos == 0) {
        memset(row, 0, set->row_size);
        return;
    }
    if (is_sequential(set)) {
        memcpy(row, set->work, set->row_size);
        return;
    }
    uint32_t p = set->pos - 1;
    uint32_t n = (set->flags & RDS_INDEXED) ? static_cast<uint32_t>(set->index[p]) : p;
    if (load_entry(set, n, set->buffer) == 0)
        memcpy(row, set->buffer, set->row_size);
}

void rds_mark_deleted(rds *set, uint32_t position) {
    // Only marks the slot. nentries and read order stay the same until rds_compact.
    if ((set->flags & RDS_INDEXED) && position < set->nentries)
        set->index[position] = RDS_DELETED;
}

// Removes the deleted index entries. The stored entries stay where they are (later inserts take
// new entry numbers), so no live entry is overwritten.
void rds_compact(rds *set) {
    // Example: index [4, D, 1, D, 0] with D for deleted becomes [4, 1, 0], and nentries drops from
    // 5 to 3.
    if (!(set->flags & RDS_INDEXED))
        return;
    uint32_t to = 0;
    for (uint32_t i = 0; i < set->nentries; i++)
        if (set->index[i] != RDS_DELETED)
            set->index[to++] = set->index[i];
    set->nentries = to;
    // The read position is clipped so it does not point past the shortened index.
    if (set->pos > to)
        set->pos = to;
}

// ---- Transfer form ----

int rds_write_transfer(rds *set, STRM *out) {
    // Transfer form: total as a u32; if it is nonzero, nentries as a u32 and then total raw bytes.
    // rds_read_transfer reads this back.
    dbv_put_u32(out, set->total);
    if (!set->total)
        return 0;
    dbv_put_u32(out, set->nentries);
    // Bytes are copied in chunks of RDS_CHUNK, so the transfer needs no buffer the size of the
    // set.
    unsigned char chunk[RDS_CHUNK];
    for (uint32_t at = 0; at < set->total;) {
        uint32_t n = std::min<uint32_t>(RDS_CHUNK, set->total - at);
        if (rds_read_bytes(set, at, chunk, n) != 0)
            return -1;
        if (traced())
            fprintf(stderr, "(m%d)%.*s ", static_cast<int>(n), 0, "");
        swrite(chunk, static_cast<int>(n), out);
        at += n;
    }
    return 0;
}

int rds_read_transfer(rds *set, STRM *in) {
    // A forced reset: whatever the set held, even under RDS_KEEP, is replaced by the incoming
    // bytes.
    rds_reset(set, 1);
    unsigned char head[4];
    if (sread(head, 4, in) != 4)
        return -1;
    uint32_t total = be32(head);
    if (traced())
        fprintf(stderr, "(Bu4)%d ", static_cast<int>(total));
    if (!total)
        return 0;
    // A total over RDS_MAX_TRANSFER is refused before any bytes are read or stored.
    if (total > RDS_MAX_TRANSFER)
        return -1;
    if (sread(head, 4, in) != 4)
        return -1;
    uint32_t entries = be32(head);
    if (traced())
        fprintf(stderr, "(Bu4)%d ", static_cast<int>(entries));
    // Every entry takes at least one byte: more entries than bytes cannot be.
    if (entries > total)
        return -1;
    unsigned char chunk[RDS_CHUNK];
    for (uint32_t at = 0; at < total;) {
        uint32_t n = std::min<uint32_t>(RDS_CHUNK, total - at);
        if (sread(chunk, static_cast<int>(n), in) != static_cast<int>(n))
            return -1;
        if (traced())
            fprintf(stderr, "(M%d)%.*s ", static_cast<int>(n), 0, "");
        // Chunks are written in order, so each write starts exactly at the current total, as
        // rds_write_bytes requires.
        if (rds_write_bytes(set, at, chunk, n) != 0)
            return -1;
        at += n;
    }
    // The raw bytes already hold the entries, so only the counts are set. Reading starts from
    // rds_rewind.
    set->nentries = set->stored = entries;
    if (is_sequential(set)) {
        set->seq_offset = total;
        // A received sequential set was never encoded here, so max_entry is raised to the bound
        // that covers any encoded row before decode_row relies on it.
        set->max_entry =
            std::max<uint32_t>(set->max_entry, static_cast<uint32_t>(6 + 5 * set->ncols + set->row_size));
    }
    return 0;
}

// ---- Values ----

int32_t rds_get_long(const rds_col *col, const unsigned char *row) {
    // Integers are stored big-endian and signed: a byte 0xFF reads as -1, and 0xFF 0xFE as SHORT
    // reads as -2. Strings and unknown types read as 0.
    const unsigned char *p = row + col->offset;
    switch (col->type) {
    case RT_BYTE:
        return static_cast<signed char>(p[0]);
    case RT_SHORT:
        return static_cast<int16_t>(be16(p));
    case RT_LONG:
        return static_cast<int32_t>(be32(p));
    case RT_FLOAT:
    case RT_DOUBLE:
        return qp_long_of_double(rds_get_double(col, row));
    default:
        return 0;
    }
}

// Non-floating types go through rds_get_long, so strings read as 0.0.
double rds_get_double(const rds_col *col, const unsigned char *row) {
    const unsigned char *p = row + col->offset;
    switch (col->type) {
    case RT_FLOAT:
        return al_load_float(p);
    case RT_DOUBLE:
        return al_load_double(p);
    default:
        return rds_get_long(col, row);
    }
}

// Values are narrowed by keeping the low bits: 70000 stored as SHORT keeps 70000 - 65536 = 4464.
// Strings are left untouched.
void rds_put_long(const rds_col *col, unsigned char *row, int32_t value) {
    unsigned char *p = row + col->offset;
    switch (col->type) {
    case RT_BYTE:
        p[0] = static_cast<unsigned char>(value);
        break;
    case RT_SHORT:
        put16(p, static_cast<unsigned>(value) & 0xffff);
        break;
    case RT_LONG:
        put32(p, static_cast<uint32_t>(value));
        break;
    case RT_FLOAT:
        al_store_float(value, p);
        break;
    case RT_DOUBLE:
        al_store_double(value, p);
        break;
    default:
        break;
    }
}

// For integer columns the double is converted to int32_t, dropping the fraction: 2.9 stores 2.
void rds_put_double(const rds_col *col, unsigned char *row, double value) {
    switch (col->type) {
    case RT_FLOAT:
        al_store_float(value, row + col->offset);
        break;
    case RT_DOUBLE:
        al_store_double(value, row + col->offset);
        break;
    default:
        rds_put_long(col, row, static_cast<int32_t>(value));
        break;
    }
}

int rds_convert(const rds_col *to, unsigned char *to_row, const rds_col *from,
                const unsigned char *from_row) {
    // For equal types the shorter size is copied. The rest of a longer target is filled with
    // blanks for strings and zeros otherwise: a 5-byte string into 8 bytes gets 3 blanks.
    if (to->type == from->type) {
        int n = std::min(rds_value_size(to), rds_value_size(from));
        memcpy(to_row + to->offset, from_row + from->offset, n);
        if (rds_value_size(to) > n)
            memset(to_row + to->offset + n, (to->type == RT_STRING || to->type == RT_LSTRING) ? ' ' : 0,
                   rds_value_size(to) - n);
        return 0;
    }
    // Integers widen to LONG, and FLOAT widens to DOUBLE. A narrowing numeric pair such as LONG to
    // SHORT is refused as illegal.
    bool int_from = from->type >= RT_BYTE && from->type <= RT_LONG;
    if (int_from && to->type == RT_LONG) {
        rds_put_long(to, to_row, rds_get_long(from, from_row));
        return 0;
    }
    if (from->type == RT_FLOAT && to->type == RT_DOUBLE) {
        rds_put_double(to, to_row, rds_get_double(from, from_row));
        return 0;
    }
    // Strings of the two string types copy up to the shorter size and pad the target with blanks.
    if ((to->type == RT_STRING || to->type == RT_LSTRING) &&
        (from->type == RT_STRING || from->type == RT_LSTRING)) {
        int n = std::min(rds_value_size(to), rds_value_size(from));
        memcpy(to_row + to->offset, from_row + from->offset, n);
        memset(to_row + to->offset + n, ' ', rds_value_size(to) - n);
        return 0;
    }
    qp_illegal(kModule, __LINE__);
    return -1;
}

// Groups the column types into the three operand kinds. Any other type gives 0.
uint32_t rds_operand_kind(int type) {
    switch (type) {
    case RT_BYTE:
    case RT_SHORT:
    case RT_LONG:
        return QpLong;
    case RT_FLOAT:
    case RT_DOUBLE:
        return QpDouble;
    case RT_STRING:
    case RT_LSTRING:
        return QpString;
    default:
        return 0;
    }
}

int rds_compare(const rds *set, const unsigned char *a, const unsigned char *sa, const unsigned char *b,
                const unsigned char *sb, const int16_t *keys) {
    // A key is a 1-based column number, negative for descending order. Numbers outside the columns
    // compare as equal.
    auto one = [&](int column) {
        int index = column < 0 ? -column - 1 : column - 1;
        if (index < 0 || index >= set->ncols)
            return 0;
        int c = 0;
        // With both state sets given, differing codes decide the order (value code 0 first). Equal
        // non-value codes count as equal without comparing bytes.
        if (sa && sb) {
            int x = rds_packed_state(sa, index), y = rds_packed_state(sb, index);
            if (x != y)
                c = (x > y) - (x < y);
            else if (x != 0)
                return 0;
        }
        if (!c)
            c = compare_column(&set->cols[index], a, b);
        return column < 0 ? -c : c;
    };
    // Keys are zero-terminated: with {2, -1, 0}, column 2 is compared ascending and, on a tie,
    // column 1 descending.
    if (keys) {
        for (const int16_t *k = keys; *k; k++)
            if (int c = one(*k))
                return c;
        return 0;
    }
    // Without keys, every column is compared in ascending order from the first.
    for (int i = 1; i <= set->ncols; i++)
        if (int c = one(i))
            return c;
    return 0;
}

// The next overflow file reseeds its number from the process id, as on the first use.
void rds_reset_for_test() { g_overflow_next = -1; }

// Counts pages in the free pool, which rises as rds_reset returns pages and falls as writes take
// them.
int rds_pool_pages() { return static_cast<int>(free_pages().size()); }

// Sizes a column from its scalar type: the helper used by the layouts.
int rds_scalar_size(const rds_col *col) { return scalar_size(col); }
