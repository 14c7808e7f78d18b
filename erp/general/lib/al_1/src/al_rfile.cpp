// Remote files: streams whose transfers are commands to the ERP file server on another machine.
// One file server per host and logon name, attached through the IPC layer and kept until
// host_node_detach_all.
#include "al_rfile.h"

#include "al_alloc.h"
#include "al_explode.h"
#include "al_strm.h"
#include "al_testhooks_rfile.h"
#include "al_user.h"
#include "ipc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// r_open rewrites the expanded path as "host!path" within this size.
constexpr int kExpandedSize = 256; // the stream layer's expanded-path buffer
// At most four nodes can exist at once; host_node returns nullptr when the pool gives none.
constexpr int kPoolSize = 4;

struct host_node g_node_store[kPoolSize];
MemPool g_node_pool = {g_node_store, kPoolSize, sizeof(struct host_node), MEM_POOL_UNTHREADED, 0};
// Attached nodes, newest first, linked through next.
struct host_node *g_nodes;
// When set, this is used instead of ipc_open_server to attach a file server.
rfile_attach_fn g_attach;

void trace(uint32_t bit, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Prints only when bit is set in al_debug_level: 0x400 for node and open tracing, 0x80000 for a
// successful explode.
void trace(uint32_t bit, const char *format, ...) {
    if (!(al_debug_level & bit))
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

// Copies [begin, end) into a field of 32 bytes; false when it does not fit.
bool copy_field(char (&field)[32], const char *begin, const char *end) {
    // At most 31 characters fit; a 32-character host fails.
    if (end - begin >= static_cast<long>(sizeof field))
        return false;
    memcpy(field, begin, static_cast<size_t>(end - begin));
    field[end - begin] = '\0';
    return true;
}

// The handle is the STRM pointer itself, as r_open stores it. A stream without a node gives EBADF.
struct host_node *node_of(intptr_t handle) {
    auto *s = reinterpret_cast<STRM *>(handle);
    if (!s || !s->node) {
        errno = EBADF;
        return nullptr;
    }
    return s->node;
}

// The terminating NUL is sent too, ending the text on the wire.
void put_text(STRM *s, const char *text) { swrite(text, static_cast<int>(strlen(text)) + 1, s); }

// The reply's status: 0, or -1 with errno set to the file server's value.
int get_status(struct host_node *node) {
    // The status is read as signed 16 bits, and a nonzero value becomes errno unchanged.
    auto status = static_cast<int16_t>(sget_short(node->in));
    if (status == 0)
        return 0;
    errno = status;
    return -1;
}

// The path part of a remote name: after the first "!", or after the last one for ":" names.
const char *path_of(const char *name) {
    // "srv!/a/b" gives "/a/b", and a ":" name gives the text after its last "!". A name without
    // "!" is returned whole.
    const char *bang = name[0] == ':' ? strrchr(name, '!') : strchr(name, '!');
    return bang ? bang + 1 : name;
}

// sclose_all closes every stream before the nodes go: a node's streams may be gone already.
bool is_open(STRM *s) {
    for (STRM *p = stream_list(); p; p = p->next)
        if (p == s)
            return true;
    return false;
}

} // namespace

void rfile_set_attach(rfile_attach_fn fn) { g_attach = fn; }

struct host_node *rfile_node_list() {
    return g_nodes;
}

// Returns the node for this host and logon, attaching a file server named with "!fs" and the
// release text when none exists yet. Gives nullptr for a name without "!", a bad format, a field
// of 32 characters or more, an empty pool or a failed attach.
struct host_node *host_node(const char *name) {
    const char *bang = name ? strchr(name, '!') : nullptr;
    if (!bang)
        return nullptr;
    trace(0x400, "\nhost_node(%s)", name);
    char host[32], logon[32] = "";
    char server[512];
    if (name[0] == ':') {
        // ":user:passwd:kse@machine!file_path": 32 scrambled characters, one separator, the root.
        const char *second = strchr(name + 1, ':');
        // At least 33 characters must follow the second ":": the 32 scrambled ones and the
        // separator.
        if (!second || strnlen(second + 1, 33) < 33)
            return nullptr;
        const char *sep = second + 1 + 32;
        // The "@" is searched from the separator on, so the scrambled characters are never taken
        // as the host marker.
        const char *at = strchr(sep, '@');
        const char *host_end = at ? strchr(at + 1, '!') : nullptr;
        // The logon is the text between the leading ":" and the second ":"; the host is the text
        // between "@" and the next "!".
        if (!host_end || !copy_field(logon, name + 1, second) || !copy_field(host, at + 1, host_end))
            return nullptr;
        trace(0x400, "\nNew format filename = '%s'\n", name);
        trace(0x400, "\ns = '%s'", sep);
        trace(0x400, "\nfile = '%s'", at + 1);
        // The server name keeps the whole prefix up to the host's "!", the credentials included.
        snprintf(server, sizeof server, "%.*s!fs%s", static_cast<int>(host_end - name), name,
                 al_release_text());
    } else {
        const char *start = name;
        // The host starts after the last "}" before the "!", so "{x}srv!/p" gives "srv".
        for (const char *p = name; p < bang; ++p)
            if (*p == '}')
                start = p + 1;
        if (!copy_field(host, start, bang))
            return nullptr;
        snprintf(server, sizeof server, "%s!fs%s", host, al_release_text());
    }
    trace(0x400, "host_node(): logon_name(%s)\n", logon);
    trace(0x400, "host_node(%s) host (%s)\n", name, host);
    // Nodes are shared per host and logon; a plain name has an empty logon.
    for (struct host_node *n = g_nodes; n; n = n->next)
        if (strcmp(n->host, host) == 0 && strcmp(n->logon_name, logon) == 0)
            return n;
    auto *node = static_cast<struct host_node *>(mem_pool_get(&g_node_pool));
    if (!node)
        return nullptr;
    memcpy(node->host, host, sizeof host);
    memcpy(node->logon_name, logon, sizeof logon);
    STRM *streams[2] = {nullptr, nullptr};
    trace(0x400, "attach_process(%s)\n", server);
    // streams[0] carries replies in and streams[1] carries commands out.
    int r = g_attach ? g_attach(server, streams) : ipc_open_server(server, streams, 1, 0, nullptr);
    if (r != 0) {
        trace(0x400, "attach_process failed\n");
        // On failure the node goes back to the pool and is never linked.
        mem_pool_put(&g_node_pool, node);
        return nullptr;
    }
    trace(0x400, "attach_process oke\n");
    node->in = streams[0];
    node->out = streams[1];
    node->next = g_nodes;
    g_nodes = node;
    return node;
}

// For ":" names only the text after the last "@" is expanded. Returns the node of the first
// candidate host_node accepts. sopen_set_last_path gets that candidate, or the original name when
// none works.
struct host_node *host_explode_node(const char *name) {
    if (!name)
        return nullptr;
    const char *xname = name;
    if (name[0] == ':') {
        const char *at = strrchr(name, '@');
        if (!at) {
            trace(0x400,
                  "sopen(%s) failed.\nValid format ':user:passwd:kse@machine!file_path' or "
                  "'machine!file_path'.",
                  name);
            return nullptr;
        }
        xname = at + 1;
    }
    explode_state state{};
    char candidate[256] = "";
    struct host_node *node = nullptr;
    while (_explode("sopen", xname, candidate, 0, &state)) {
        trace(0x400, "explode: %s, %s, %s\n", xname, candidate, candidate);
        node = host_node(candidate);
        trace(0x400, "host_explode_node(%d), errno %d\n", node ? 1 : 0, errno);
        if (node) {
            trace(0x80000, "host_explode_node %s\n", candidate);
            char rest[256];
            _explode("sopen", xname, rest, 1, &state);
            break;
        }
    }
    sopen_set_last_path(node ? candidate : name);
    trace(0x400, "host_explode_node(%s) 0x%lx\n", candidate, reinterpret_cast<unsigned long>(node));
    return node;
}

// Sends RF_OPEN, the path, the flags and, only with AL_O_CREAT, the permission. It then reads the
// expanded path, the status and the file number, in that order.
int r_open(STRM *s, const char *name, char *expanded, int oflags, int perm) {
    trace(0x400, "\nr_open( FILE = '%s', EXP_PATH = '%s' )", name, expanded);
    struct host_node *node = host_node(name);
    if (!node)
        return -1;
    // For ":" names the path comes from expanded after its first "!"; for other names it comes
    // from name.
    const char *source = name[0] == ':' ? strchr(expanded, '!') : strchr(name, '!');
    if (!source) {
        errno = ENOENT;
        return -1;
    }
    char path[kExpandedSize];
    // The copy is needed because source may point into expanded, which is overwritten below.
    snprintf(path, sizeof path, "%s", source + 1);
    sput_short(node->out, RF_OPEN);
    put_text(node->out, path);
    sput_short(node->out, static_cast<unsigned>(oflags));
    if (oflags & AL_O_CREAT)
        sput_short(node->out, static_cast<unsigned>(perm));
    sflush(node->out);
    int len = snprintf(expanded, kExpandedSize, "%s!", node->host);
    sget_string_n(node->in, expanded + len, kExpandedSize - len);
    if (get_status(node) != 0)
        return -1;
    s->rfd = static_cast<int16_t>(sget_short(node->in));
    s->node = node;
    // node_of turns this handle back into the stream.
    s->handle = reinterpret_cast<intptr_t>(s);
    return 0;
}

int r_read(intptr_t handle, void *buf, int count) {
    // The reply is a status, a length n, and then n bytes of data.
    struct host_node *node = node_of(handle);
    if (!node)
        return -1;
    auto *s = reinterpret_cast<STRM *>(handle);
    sput_short(node->out, RF_READ);
    sput_short(node->out, static_cast<uint16_t>(s->rfd));
    sput_long(node->out, static_cast<uint32_t>(count));
    sflush(node->out);
    if (get_status(node) != 0)
        return -1;
    auto n = static_cast<int32_t>(sget_long(node->in));
    // A negative length is a protocol error, reported as EPROTO.
    if (n < 0) {
        errno = EPROTO;
        return -1;
    }
    // More than asked for is read past, so that the next reply starts where it should.
    int taken = n > count ? count : n;
    int got = sread(buf, taken, node->in);
    // For example, with count 100 and n 1100, 100 bytes go to buf and 1000 are skipped as 512 and
    // 488. The loop stops if a read comes back short.
    for (int32_t rest = n - taken; rest > 0 && got == taken;) {
        char skip[512];
        int chunk = rest > static_cast<int32_t>(sizeof skip) ? static_cast<int>(sizeof skip) : rest;
        if (sread(skip, chunk, node->in) != chunk)
            break;
        rest -= chunk;
    }
    return got;
}

// The data follows the header in the same flush. The result is the server's count, which may be
// less than count.
int r_write(intptr_t handle, const void *buf, int count) {
    struct host_node *node = node_of(handle);
    if (!node)
        return -1;
    auto *s = reinterpret_cast<STRM *>(handle);
    sput_short(node->out, RF_WRITE);
    sput_short(node->out, static_cast<uint16_t>(s->rfd));
    sput_long(node->out, static_cast<uint32_t>(count));
    swrite(buf, count, node->out);
    sflush(node->out);
    if (get_status(node) != 0)
        return -1;
    return static_cast<int32_t>(sget_long(node->in));
}

long r_lseek(intptr_t handle, long offset, int whence) {
    struct host_node *node = node_of(handle);
    if (!node)
        return -1;
    auto *s = reinterpret_cast<STRM *>(handle);
    sput_short(node->out, RF_SEEK);
    sput_short(node->out, static_cast<uint16_t>(s->rfd));
    // Offset and result travel as 32 bits; the result is sign-extended back to long.
    sput_long(node->out, static_cast<uint32_t>(offset));
    sput_short(node->out, static_cast<unsigned>(whence));
    sflush(node->out);
    if (get_status(node) != 0)
        return -1;
    return static_cast<int32_t>(sget_long(node->in));
}

int r_close(intptr_t handle) {
    struct host_node *node = node_of(handle);
    if (!node)
        return -1;
    auto *s = reinterpret_cast<STRM *>(handle);
    sput_short(node->out, RF_CLOSE);
    sput_short(node->out, static_cast<uint16_t>(s->rfd));
    sflush(node->out);
    if (get_status(node) != 0)
        return -1;
    // node is cleared only on success; later calls on the stream then fail with EBADF.
    s->node = nullptr;
    return 0;
}

int r_fstat(STRM *s, void *status) {
    struct host_node *node = node_of(reinterpret_cast<intptr_t>(s));
    if (!node)
        return -1;
    sput_short(node->out, RF_FSTAT);
    sput_short(node->out, static_cast<uint16_t>(s->rfd));
    sflush(node->out);
    if (get_status(node) != 0)
        return -1;
    // The fields must be read in the server's order, and fields not sent stay zero.
    auto *st = static_cast<struct stat *>(status);
    memset(st, 0, sizeof *st);
    st->st_mode = sget_short(node->in);
    // Only the low 16 bits of the inode are kept.
    st->st_ino = sget_long(node->in) & 0xffff;
    st->st_dev = sget_long(node->in);
    sget_long(node->in); // raw device
    st->st_nlink = sget_short(node->in);
    st->st_uid = sget_short(node->in);
    st->st_gid = sget_short(node->in);
    st->st_size = static_cast<int32_t>(sget_long(node->in));
    st->st_atime = static_cast<int32_t>(sget_long(node->in));
    st->st_mtime = static_cast<int32_t>(sget_long(node->in));
    st->st_ctime = static_cast<int32_t>(sget_long(node->in));
    return 0;
}

int r_path_cmd(int command, const char *name, int mode) {
    // The node comes from the explosion, but the path sent is taken from the original name.
    // Returns 0, or -1 with errno.
    struct host_node *node = host_explode_node(name);
    if (!node)
        return -1;
    sput_short(node->out, static_cast<unsigned>(command));
    put_text(node->out, path_of(name));
    sput_short(node->out, static_cast<unsigned>(mode));
    sflush(node->out);
    return get_status(node);
}

void host_node_detach_all() {
    // Each node is unlinked before its streams close and then goes back to the pool, leaving
    // g_nodes empty.
    while (struct host_node *node = g_nodes) {
        g_nodes = node->next;
        if (is_open(node->out)) {
            sput_short(node->out, RF_END);
            sflush(node->out);
            sclose(node->out);
        }
        if (is_open(node->in))
            sclose(node->in);
        mem_pool_put(&g_node_pool, node);
    }
}
