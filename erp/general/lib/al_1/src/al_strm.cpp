// Module AL_STRM. Buffered streams over local files, remote files and IPC connections: a buffer over a handle
// plus four transfer functions, the list of open streams, buffer lending between idle streams,
// and the big-endian encodings of the runtime's protocols.
#include "al_strm.h"

#include "al_alloc.h"
#include "al_explode.h"
#include "al_log.h"
#include "al_rfile.h"
#include "al_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Maps a mode string to oflags, in the runtime's AL_O_ encoding that al_oflags converts, and
// sflags, the stream flags. Each "b" variant has the same values as the plain mode.
struct ModeEntry {
    const char *mode;
    int oflags;
    int sflags;
};

constexpr ModeEntry kModes[] = {
    {"r", 0x404, 0x001},   {"rb", 0x404, 0x001},  {"w", 0x701, 0x002},   {"wb", 0x701, 0x002},
    {"x", 0x711, 0x002},   {"xb", 0x711, 0x002},  {"a", 0x509, 0x002},   {"ab", 0x509, 0x002},
    {"r+", 0x402, 0x003},  {"rb+", 0x402, 0x003}, {"w+", 0x702, 0x003},  {"wb+", 0x702, 0x003},
    {"x+", 0x712, 0x003},  {"xb+", 0x712, 0x003}, {"a+", 0x50a, 0x003},  {"ab+", 0x50a, 0x003},
    {"rt", 0x804, 0x101},  {"wt", 0xb01, 0x102},  {"xt", 0xb11, 0x102},  {"at", 0x909, 0x102},
    {"rt+", 0x802, 0x103}, {"wt+", 0xb02, 0x103}, {"xt+", 0xb12, 0x103}, {"at+", 0x90a, 0x103},
};

// Needs an exact match, so an unlisted spelling such as "r+b" or a null mode yields null.
const ModeEntry *find_mode(const char *mode) {
    if (!mode)
        return nullptr;
    for (const ModeEntry &m : kModes)
        if (strcmp(m.mode, mode) == 0)
            return &m;
    return nullptr;
}

// Fixed pools: at most 16 streams can be open, and 4 buffers of STRM_BUFSIZ are shared. Larger
// buffers come from mem_alloc instead.
constexpr int kStreamPoolSize = 16;
constexpr int kBufferPoolSize = 4;

STRM g_stream_store[kStreamPoolSize];
alignas(16) unsigned char g_buffer_store[kBufferPoolSize][STRM_BUFSIZ];
MemPool g_stream_pool = {g_stream_store, kStreamPoolSize, sizeof(STRM), MEM_POOL_UNTHREADED, 0};
MemPool g_buffer_pool = {g_buffer_store, kBufferPoolSize, STRM_BUFSIZ, MEM_POOL_UNTHREADED, 0};

// Open streams, newest first. stream_new pushes, sclose unlinks, and get_buffer scans this list
// for a buffer to borrow.
STRM *g_streams;
// Path of the latest sopen, with backslashes as slashes and at most 255 characters.
char g_last_path[256];

// Retries when a signal interrupts the call; returns -1 on error and 0 at end of file.
int fd_read(intptr_t h, void *buf, int n) {
    ssize_t r;
    do
        r = read(static_cast<int>(h), buf, n);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int fd_write(intptr_t h, const void *buf, int n) {
    ssize_t r;
    do
        r = write(static_cast<int>(h), buf, n);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

long fd_seek(intptr_t h, long off, int whence) { return lseek(static_cast<int>(h), off, whence); }

int fd_close(intptr_t h) { return al_close(static_cast<int>(h)); }

inline void set_bad(STRM *s) {
    errno = EBADF;
    s->flags |= SF_ERR;
}

// An idle stream holds no unread data and nothing waiting to be written.
bool buffer_idle(const STRM *t) {
    if (t->flags & SF_RDBUF)
        return t->rcnt <= 0;
    if (t->flags & SF_WRBUF)
        return t->wcnt == static_cast<int32_t>(t->bufsiz);
    return true;
}

// Borrows the buffer of another idle stream with the same bufsiz before taking one from the pool.
// For example, a fifth default-size stream takes the buffer of a drained reader instead of failing
// on the 4-buffer pool. Returns false only when nothing can be borrowed and allocation fails.
bool get_buffer(STRM *s) {
    if (s->base)
        return true;
    for (STRM *t = g_streams; t; t = t->next) {
        if (t == s || !t->base || t->bufsiz != s->bufsiz || !buffer_idle(t))
            continue;
        s->base = s->ptr = t->base;
        // The lending stream loses its buffer state and its counts show nothing buffered, so its
        // next transfer goes through get_buffer again.
        t->flags &= ~(SF_RDBUF | SF_WRBUF);
        t->ptr = t->base = nullptr;
        t->wcnt = t->rcnt = 0;
        return true;
    }
    if (s->bufsiz > STRM_BUFSIZ) {
        s->base = static_cast<unsigned char *>(
            mem_alloc(static_cast<int>(s->bufsiz), MEM_GENERAL | MEM_FREEABLE, nullptr));
    } else {
        s->base = static_cast<unsigned char *>(mem_pool_get(&g_buffer_pool));
    }
    s->ptr = s->base;
    return s->base != nullptr;
}

// The buffer goes back to the source get_buffer would choose for this bufsiz.
void release_buffer(STRM *s) {
    if (!s->base)
        return;
    if (s->bufsiz > STRM_BUFSIZ)
        mem_free(s->base);
    else
        mem_pool_put(&g_buffer_pool, s->base);
    s->ptr = s->base = nullptr;
}

// A write on a stream that holds read data puts the device at the logical position first.
void switch_from_reading(STRM *s) {
    if (!(s->flags & SF_RDBUF))
        return;
    // IPC streams cannot seek, so unread data is simply dropped.
    if (s->flags & SF_IPC) {
        s->flags &= ~SF_RDBUF;
        s->rcnt = 0;
        return;
    }
    // The position must be read while SF_RDBUF is still set: after a 100-byte fill with 30 unread,
    // stell gives 70. Clearing the flag before sseek makes the device really move there instead of
    // taking the in-buffer shortcut.
    long p = stell(s, 0);
    s->flags &= ~SF_RDBUF;
    sseek(s, p, 0);
}

void trace_open(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_open(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void set_last_path(const char *path) {
    size_t n = std::min<size_t>(strlen(path), sizeof g_last_path - 1);
    memcpy(g_last_path, path, n);
    g_last_path[n] = '\0';
    for (char *p = g_last_path; *p; ++p)
        if (*p == '\\')
            *p = '/';
}

} // namespace

// AL_O_RDWR wins whenever it is set; WRONLY alone gives O_WRONLY, and neither gives O_RDONLY.
int al_oflags(int erp) {
    int flags;
    if ((erp & AL_O_RDWR) || ((erp & AL_O_WRONLY) && (erp & AL_O_RDWR)))
        flags = O_RDWR;
    else if (erp & AL_O_WRONLY)
        flags = O_WRONLY;
    else
        flags = O_RDONLY;
    if (erp & AL_O_APPEND)
        flags |= O_APPEND;
    if (erp & AL_O_EXCL)
        flags |= O_EXCL;
    if (erp & AL_O_CREAT)
        flags |= O_CREAT;
    if (erp & AL_O_TRUNC)
        flags |= O_TRUNC;
    return flags;
}

// Returns null for an unknown mode or a full pool. bufsize -1 means STRM_BUFSIZ. No buffer is
// attached here; get_buffer supplies one on the first transfer. *oflags receives the table's AL_O_
// value.
STRM *stream_new(intptr_t handle, const char *mode, int extra_flags, int bufsize, strm_read_fn read_fn,
                 strm_write_fn write_fn, strm_seek_fn seek_fn, strm_close_fn close_fn, int *oflags) {
    const ModeEntry *m = find_mode(mode);
    if (!m)
        return nullptr;
    auto *s = static_cast<STRM *>(mem_pool_get(&g_stream_pool));
    if (!s)
        return nullptr;
    s->handle = handle;
    s->flags = static_cast<uint16_t>(m->sflags | extra_flags);
    s->bufsiz = bufsize == -1 ? STRM_BUFSIZ : static_cast<uint32_t>(bufsize);
    s->read_fn = read_fn;
    s->write_fn = write_fn;
    s->seek_fn = seek_fn;
    s->close_fn = close_fn;
    s->next = g_streams;
    g_streams = s;
    if (oflags)
        *oflags = m->oflags;
    return s;
}

STRM *stream_new_fd(int fd, const char *mode, int extra_flags, int bufsize, int *oflags) {
    int erp = 0;
    // Here the AL_O_ value goes to a local so that the caller receives it converted to POSIX flags
    // for open().
    STRM *s = stream_new(fd, mode, extra_flags, bufsize, fd_read, fd_write, fd_seek, fd_close, &erp);
    if (s && oflags)
        *oflags = al_oflags(erp);
    return s;
}

STRM *sopen(const char *name, const char *mode) {
    if (!name)
        return nullptr;
    const char *xname = name;
    // In the ':user:...@machine!path' form only the part after the last '@' is expanded into
    // candidates, but r_open still receives the whole name.
    if (name[0] == ':') {
        const char *at = strrchr(name, '@');
        if (!at) {
            if (al_debug_level & 0x400)
                trace_open("sopen(%s) failed.\nValid format ':user:passwd:kse@machine!file_path' or "
                           "'machine!file_path'.",
                           name);
            return nullptr;
        }
        xname = at + 1;
    }
    explode_state state{};
    char candidate[256];
    STRM *result = nullptr;
    const char *opened_path = name;
    int saved_errno = errno;
    // Candidates are tried in order and the first that opens wins; errno from the last attempt is
    // restored when none does.
    while (_explode("sopen", xname, candidate, 0, &state)) {
        if (al_debug_level & 0x400)
            trace_open("explode: %s, %s, %s\n", xname, candidate, candidate);
        STRM *s = nullptr;
        if (strchr(candidate, '!')) {
            int erp = 0;
            s = stream_new(0, mode, SF_REMOTE, STRM_REMOTE_BUFSIZ, r_read, r_write, r_lseek, r_close, &erp);
            if (s) {
                char expanded[256];
                snprintf(expanded, sizeof expanded, "%s", candidate);
                // With the r_open shown above, every remote candidate fails with EHOSTUNREACH and
                // the loop moves on.
                int r = r_open(s, name[0] == ':' ? name : candidate, expanded, erp, 0666);
                saved_errno = errno;
                if (al_debug_level & 0x400)
                    trace_open("r_open(%s), fd %d errno %d\n", candidate, r, errno);
                if (r == 0) {
                    if (al_debug_level & 0x80000)
                        trace_open("r_open %s\n", candidate);
                    set_last_path(expanded);
                    result = s;
                    break;
                }
                // A remote stream whose handle is still 0 counts as holding nothing, so r_close is
                // not called.
                sclose(s);
            }
        } else {
            int flags = 0;
            // The stream is created with handle -1 so the mode can supply the open flags; if open
            // fails, sclose skips closing -1.
            s = stream_new_fd(-1, mode, 0, STRM_BUFSIZ, &flags);
            if (s) {
                int fd = open(candidate, flags | O_CLOEXEC, 0666);
                saved_errno = errno;
                if (al_debug_level & 0x400)
                    trace_open("open(%s), fd %d errno %d\n", candidate, fd, fd < 0 ? errno : 0);
                if (fd >= 0) {
                    s->handle = fd;
                    al_noinherit(fd);
                    if (al_debug_level & 0x80000)
                        trace_open("open   %s\n", candidate);
                    set_last_path(candidate);
                    opened_path = nullptr;
                    result = s;
                    break;
                }
                sclose(s);
            } else {
                // stream_new failed, because the mode is unknown or all 16 streams are in use.
                saved_errno = EINVAL;
            }
        }
        errno = saved_errno;
    }
    // After a failure the recorded path is the name given, not a candidate.
    if (!result)
        set_last_path(opened_path ? opened_path : name);
    if (al_debug_level & 0x400)
        trace_open("sopen(%s) 0x%lx\n", g_last_path, (unsigned long)result);
    if (!result)
        errno = saved_errno;
    return result;
}

void sopen_path(char *buffer, int size) {
    if (size < 1)
        return;
    size_t n = std::min<size_t>(strlen(g_last_path), static_cast<size_t>(size - 1));
    memcpy(buffer, g_last_path, n);
    buffer[n] = '\0';
}

const char *sopen_last_path() { return g_last_path; }

void sopen_set_last_path(const char *path) { set_last_path(path ? path : ""); }

// A stream not on the list is refused with -1 before anything is freed, so closing twice cannot
// return it to the pool twice. Otherwise the stream is always released, and -1 reports that the
// flush or the close failed.
int sclose(STRM *s) {
    STRM **link = &g_streams;
    while (*link && *link != s)
        link = &(*link)->next;
    if (!*link)
        return -1;
    *link = s->next;
    int result = 0;
    if ((s->flags & SF_WRBUF) && sflush(s) == -1)
        result = -1;
    release_buffer(s);
    // The no-handle value is 0 for remote and IPC streams and -1 for local ones.
    bool nothing = (s->flags & (SF_REMOTE | SF_IPC)) ? s->handle == 0 : s->handle == -1;
    if (s->close_fn && !nothing && s->close_fn(s->handle) == -1)
        result = -1;
    mem_pool_put(&g_stream_pool, s);
    return result;
}

void sclose_all() {
    // The logger forgets its stream first, so that nothing writes to it once it is closed.
    al_log_detach();
    // Each sclose removes the head, so the loop ends.
    while (g_streams)
        sclose(g_streams);
    host_node_detach_all();
}

STRM *stream_list() { return g_streams; }

int al_access(const char *path, int mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (strchr(path, '!'))
        return r_path_cmd(105, path, mode);
    char expanded[1024];
    if (!al_expand_vars(path, expanded, sizeof expanded)) {
        errno = EINVAL;
        return -1;
    }
    // Only the read and write bits are passed on, so a request for X_OK alone becomes mode 0, an
    // existence check.
    return access(expanded, mode & (R_OK | W_OK)) == 0 ? 0 : -1;
}

void al_noinherit(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int stream_fd(STRM *s) {
    if (s->flags & SF_REMOTE)
        return -1;
    if (s->flags & SF_IPC)
        return ipc_stream_fd(s->handle);
    return static_cast<int>(s->handle);
}

// IPC streams fail without setting errno; remote streams need a node.
int stream_fstat(STRM *s, struct stat *st) {
    if (s->flags & SF_IPC)
        return -1;
    if (s->flags & SF_REMOTE) {
        if (!s->node) {
            errno = EBADF;
            return -1;
        }
        return r_fstat(s, st);
    }
    return fstat(static_cast<int>(s->handle), st) == 0 ? 0 : -1;
}

// Returns the first byte of a fresh fill, or -1 at end or on error. After reading 512 bytes it
// returns byte 0 and leaves ptr at base + 1 and rcnt at 511. pos counts bytes taken from the
// device, so pos - rcnt is the logical position.
int sfillbuf(STRM *s) {
    if (!(s->flags & SF_READ)) {
        set_bad(s);
        return -1;
    }
    if (s->flags & SF_WRBUF) {
        sflush(s);
        s->flags &= ~SF_WRBUF;
    }
    s->wcnt = 0;
    if (!get_buffer(s)) {
        s->rcnt = 0;
        return -1;
    }
    s->ptr = s->base;
    int n = s->read_fn(s->handle, s->base, static_cast<int>(s->bufsiz));
    if (n > 0) {
        s->flags |= SF_RDBUF;
        s->pos += n;
        s->rcnt = n - 1;
        return *s->ptr++;
    }
    s->flags |= SF_EOF;
    if (n == -1)
        s->flags |= SF_ERR;
    s->rcnt = 0;
    return -1;
}

// Copies buffered bytes first, reads whole multiples of bufsiz straight into buf, and refills the
// buffer for the remainder. With bufsiz 1024, 10 buffered bytes and count 3000: 10 come from the
// buffer, 2048 are read directly, and 942 come through a refill. A short result leaves SF_EOF or
// SF_ERR set.
int sread(void *buf, int count, STRM *s) {
    if (!(s->flags & SF_READ)) {
        set_bad(s);
        return -1;
    }
    if (s->flags & SF_WRBUF) {
        sflush(s);
        s->flags &= ~SF_WRBUF;
    }
    auto *out = static_cast<unsigned char *>(buf);
    if (count <= 0)
        return 0;
    int have = std::max(s->rcnt, 0);
    if (have >= count && s->ptr) {
        memcpy(out, s->ptr, count);
        s->ptr += count;
        s->rcnt -= count;
        return count;
    }
    int total = 0;
    if (have > 0) {
        memcpy(out, s->ptr, have);
        s->ptr += have;
        total = have;
    }
    s->rcnt = 0;
    int rest = count - total;
    int bufsiz = static_cast<int>(s->bufsiz);
    int whole = rest - rest % bufsiz;
    while (whole > 0) {
        int n = s->read_fn(s->handle, out + total, whole);
        if (n == -1) {
            s->flags |= SF_ERR;
            return total;
        }
        if (n == 0) {
            s->flags |= SF_EOF;
            return total;
        }
        s->pos += n;
        total += n;
        whole -= n;
    }
    int r = rest % bufsiz;
    if (r == 0) {
        s->wcnt = 0;
        return total;
    }
    if (!get_buffer(s))
        return total;
    s->flags |= SF_RDBUF;
    s->ptr = s->base;
    s->rcnt = 0;
    int filled = 0;
    // Keeps reading until the remainder is covered or a read returns all it was asked for, and
    // stops at end of file.
    for (;;) {
        int ask = bufsiz - filled;
        int n = s->read_fn(s->handle, s->base + filled, ask);
        if (n == -1) {
            s->flags |= SF_ERR;
            s->rcnt = filled;
            s->wcnt = 0;
            return total;
        }
        if (n == 0)
            break;
        s->pos += n;
        filled += n;
        if (filled >= r || n == ask)
            break;
    }
    if (filled < r)
        s->flags |= SF_EOF;
    int take = std::min(filled, r);
    memcpy(out + total, s->ptr, take);
    s->ptr += take;
    s->rcnt = filled - take;
    s->wcnt = 0;
    return total + take;
}

// Only a byte consumed from the current buffer can be pushed back, since it goes in front of ptr;
// otherwise the result is -1. A byte of -1 is returned unchanged.
int sungetc(int byte, STRM *s) {
    if (!(s->flags & SF_RDBUF) || byte == -1)
        return byte;
    if (s->rcnt >= static_cast<int32_t>(s->bufsiz) || !s->ptr || s->ptr <= s->base)
        return -1;
    if (s->rcnt < 0)
        s->rcnt = 0;
    s->rcnt += 1;
    s->ptr -= 1;
    *s->ptr = static_cast<unsigned char>(byte);
    return byte & 0xff;
}

// Line terminators LF and CRLF are dropped, while a lone CR is kept and the byte after it pushed
// back. Longer lines are cut at size - 1, and the rest stays for the next call. The result is null
// when end of file or an error was already flagged, or when nothing was read before one.
char *sgets(char *buf, int size, STRM *s) {
    if (s->flags & (SF_EOF | SF_ERR))
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = sgetc(s);
        if (c == -1 || c == '\n')
            break;
        if (c == '\r') {
            int c2 = sgetc(s);
            if (c2 == '\n')
                break;
            sungetc(c2, s);
        }
        buf[n++] = static_cast<char>(c);
    }
    if (size > 0)
        buf[n] = '\0';
    if ((s->flags & (SF_EOF | SF_ERR)) && n == 0)
        return nullptr;
    return buf;
}

// Reads up to a NUL byte or end of file; bytes beyond size - 1 are consumed and dropped, and the
// count stored is returned.
int sget_string_n(STRM *s, char *buffer, int size) {
    int n = 0;
    for (;;) {
        int c = sgetc(s);
        if (c == -1 || c == 0)
            break;
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
    }
    if (size > 0)
        buffer[n] = '\0';
    return n;
}

// The buffer must hold STRM_BUFSIZ bytes.
int sget_string(STRM *s, char *buffer) { return sget_string_n(s, buffer, STRM_BUFSIZ); }

// Pending bytes run from base to ptr. After a short write, what is left moves to the front: with
// bufsiz 1024 and 300 pending, a 200-byte write leaves 100 at base, ptr at base + 100 and wcnt
// 924. A write of 0 leaves the buffer as it was and still returns 0.
int sflush(STRM *s) {
    if (!(s->flags & SF_WRITE)) {
        set_bad(s);
        return -1;
    }
    s->rcnt = 0;
    if (!(s->flags & SF_WRBUF)) {
        s->wcnt = 0;
        s->flags &= ~SF_RDBUF;
        return 0;
    }
    int n = static_cast<int>(s->ptr - s->base);
    if (n <= 0) {
        s->ptr = s->base;
        s->wcnt = static_cast<int32_t>(s->bufsiz);
        return 0;
    }
    int w = s->write_fn(s->handle, s->base, n);
    if (w < 0) {
        Log_mesg(__FILE__, __LINE__, "strm", 0, "sflush(): write error\n");
        s->flags |= SF_ERR;
        s->ptr = s->base;
        s->wcnt = static_cast<int32_t>(s->bufsiz);
        return -1;
    }
    s->pos += w;
    if (w == 0)
        return 0;
    if (w < n)
        memmove(s->base, s->base + w, n - w);
    s->ptr = s->base + (n - w);
    s->wcnt = static_cast<int32_t>(s->bufsiz) - (n - w);
    return 0;
}

// Fills the free space, flushes, writes whole multiples of bufsiz directly and buffers the rest.
// With bufsiz 1024, wcnt 100 and count 2500: 100 bytes are buffered and flushed, 2048 go straight
// out, and 352 are buffered, leaving wcnt 672. On -1 some bytes may already be stored or written.
int swrite(const void *buf, int count, STRM *s) {
    if (!(s->flags & SF_WRITE)) {
        set_bad(s);
        return -1;
    }
    switch_from_reading(s);
    auto *in = static_cast<const unsigned char *>(buf);
    if (count <= 0)
        return 0;
    int done = 0;
    if (s->wcnt > 0 && s->ptr) {
        if (count <= s->wcnt) {
            memcpy(s->ptr, in, count);
            s->ptr += count;
            s->wcnt -= count;
            return count;
        }
        memcpy(s->ptr, in, s->wcnt);
        s->ptr += s->wcnt;
        done = s->wcnt;
        s->wcnt = 0;
    }
    if (sflush(s) == -1)
        return -1;
    int rest = count - done;
    if (rest == 0)
        return count;
    int bufsiz = static_cast<int>(s->bufsiz);
    int whole = rest - rest % bufsiz;
    if (whole > 0) {
        // Pending bytes that a short flush kept must go out first, in order.
        if ((s->flags & SF_WRBUF) && s->ptr != s->base) {
            s->flags |= SF_ERR;
            return -1;
        }
        int w = s->write_fn(s->handle, in + done, whole);
        if (w != whole) {
            s->flags |= SF_ERR;
            return -1;
        }
        s->pos += w;
        done += whole;
    }
    int r = count - done;
    if (r == 0)
        return count;
    if (!get_buffer(s)) {
        s->flags |= SF_ERR;
        return -1;
    }
    // Bytes a short flush left in the buffer, kept ahead of the new ones.
    int pending = (s->flags & SF_WRBUF) ? static_cast<int>(s->ptr - s->base) : 0;
    if (pending + r > bufsiz) {
        s->flags |= SF_ERR;
        return -1;
    }
    memcpy(s->base + pending, in + done, r);
    s->flags |= SF_WRBUF;
    s->ptr = s->base + pending + r;
    s->wcnt = bufsiz - pending - r;
    return count;
}

// The slow path of sputc when wcnt is used up: flushes, then stores the byte, leaving wcnt at the
// free space after it.
int sflsbuf(int byte, STRM *s) {
    if (!(s->flags & SF_WRITE)) {
        set_bad(s);
        return -1;
    }
    switch_from_reading(s);
    if (sflush(s) == -1)
        return -1;
    if (!get_buffer(s)) {
        s->flags |= SF_ERR;
        return -1;
    }
    int pending = (s->flags & SF_WRBUF) ? static_cast<int>(s->ptr - s->base) : 0;
    if (pending >= static_cast<int>(s->bufsiz)) { // the device took nothing
        s->wcnt = 0;
        s->flags |= SF_ERR;
        return -1;
    }
    s->flags |= SF_WRBUF;
    s->ptr = s->base + pending;
    s->wcnt = static_cast<int32_t>(s->bufsiz) - pending - 1;
    *s->ptr++ = static_cast<unsigned char>(byte);
    return byte & 0xff;
}

// wcnt counts free buffer bytes; 0, from a fresh, lent or read-mode stream, sends the byte through
// sflsbuf.
int sputc(int byte, STRM *s) {
    if (--s->wcnt < 0)
        return sflsbuf(byte, s);
    *s->ptr++ = static_cast<unsigned char>(byte);
    return byte & 0xff;
}

// With raw set, the device position is returned. Otherwise, read-buffered or read-only streams
// report pos minus unread bytes, and a write-buffered stream adds its stored bytes to the device
// position: device at 4096 with wcnt 1000 of 1024 gives 4120. IPC streams give -1.
long stell(STRM *s, int raw) {
    if (s->flags & SF_IPC)
        return -1;
    if (!raw && ((s->flags & SF_RDBUF) || !(s->flags & SF_WRITE)))
        return s->pos - std::max(s->rcnt, 0);
    if (!s->seek_fn)
        return -1;
    long d = s->seek_fn(s->handle, 0, 1);
    if (!raw && d != -1 && (s->flags & SF_WRBUF))
        return d + (static_cast<long>(s->bufsiz) - s->wcnt);
    return d;
}

// Pending writes are flushed first. A target inside the current read buffer only moves ptr: with
// pos 1024, ptr at base + 1000 and rcnt 24, seeking to 900 gives d = -100, ptr base + 900 and rcnt
// 124. An end-relative offset of 0 counts as inside only when the last fill was short, so pos is
// the file end.
long sseek(STRM *s, long offset, int whence) {
    if (s->flags & SF_IPC)
        return -1;
    if (s->flags & SF_WRBUF) {
        sflush(s);
        s->flags &= ~SF_WRBUF;
    }
    if ((s->flags & SF_RDBUF) && s->base) {
        long rcnt = std::max(s->rcnt, 0);
        long logical = s->pos - rcnt;
        long back = s->ptr - s->base;
        bool known = true;
        long target = 0;
        if (whence == 0) {
            target = offset;
        } else if (whence == 1) {
            target = logical + offset;
            offset = target;
            whence = 0;
        } else if (whence == 2 && offset == 0 && back + rcnt < static_cast<long>(s->bufsiz)) {
            target = s->pos;
        } else {
            known = false;
        }
        if (known) {
            if (target == logical)
                return target;
            long d = target - logical;
            if ((d < 0 && -d <= back) || (d > 0 && d <= rcnt)) {
                s->ptr += d;
                s->rcnt = static_cast<int32_t>(rcnt - d);
                return target;
            }
        }
    }
    // A relative offset is made absolute from the logical position, because the device is ahead by
    // the unread bytes.
    if (whence == 1) {
        long here = stell(s, 0);
        if (here == -1) {
            s->flags |= SF_ERR;
            return -1;
        }
        offset += here;
        whence = 0;
    }
    if (whence < 0 || whence > 2 || !s->seek_fn) {
        s->flags |= SF_ERR;
        return -1;
    }
    long r = s->seek_fn(s->handle, offset, whence);
    if (r == -1) {
        s->flags |= SF_ERR;
        return -1;
    }
    // A real seek discards all buffer state and any end-of-file or error flag, and pos takes the
    // device result.
    s->flags &= ~(SF_RDBUF | SF_EOF | SF_ERR | SF_WRBUF);
    s->rcnt = s->wcnt = 0;
    s->ptr = s->base;
    s->pos = static_cast<int32_t>(r);
    return r;
}

// The high byte goes first, so 0x1234 is written as 0x12, 0x34. If sflsbuf fails, the low byte is
// not written.
void sput_short(STRM *s, unsigned value) {
    if (s->wcnt >= 2 && s->ptr) {
        *s->ptr++ = static_cast<unsigned char>(value >> 8);
        *s->ptr++ = static_cast<unsigned char>(value);
        s->wcnt -= 2;
        return;
    }
    if (sflsbuf(static_cast<int>((value >> 8) & 0xff), s) == -1)
        return;
    sputc(static_cast<int>(value & 0xff), s);
}

// Written most significant byte first: 0x01020304 becomes 01 02 03 04.
void sput_long(STRM *s, uint32_t value) {
    if (s->wcnt >= 4 && s->ptr) {
        for (int shift = 24; shift >= 0; shift -= 8)
            *s->ptr++ = static_cast<unsigned char>(value >> shift);
        s->wcnt -= 4;
        return;
    }
    if (sflsbuf(static_cast<int>(value >> 24), s) == -1)
        return;
    for (int shift = 16; shift >= 0; shift -= 8)
        sputc(static_cast<int>((value >> shift) & 0xff), s);
}

// A missing byte reads as 0xff, so at end of file the result is 0xffff, the same as real data of
// that value.
unsigned sget_short(STRM *s) {
    unsigned v = 0;
    for (int i = 0; i < 2; ++i) {
        int c = sgetc(s);
        v = (v << 8) | (c == -1 ? 0xffu : static_cast<unsigned>(c));
    }
    return v;
}

// As with sget_short, end of file yields 0xffffffff.
uint32_t sget_long(STRM *s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int c = sgetc(s);
        v = (v << 8) | (c == -1 ? 0xffu : static_cast<uint32_t>(c));
    }
    return v;
}
