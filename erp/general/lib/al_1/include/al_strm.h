// Buffered streams of the ERP runtime over local files, remote files and IPC connections, with the
// encodings of its protocols: 16- and 32-bit integers most significant byte first, texts with
// their terminating NUL.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#define SF_READ 0x0001
#define SF_WRITE 0x0002
#define SF_RDBUF 0x0008
#define SF_EOF 0x0010
#define SF_ERR 0x0020
#define SF_WRBUF 0x0080
#define SF_TEXT 0x0100
#define SF_IPC 0x0200
#define SF_REMOTE 0x0400

// The ERP's own open flags.
#define AL_O_WRONLY 0x0001
#define AL_O_RDWR 0x0002
#define AL_O_RDONLY 0x0004
#define AL_O_APPEND 0x0008
#define AL_O_EXCL 0x0010
#define AL_O_CREAT 0x0100
#define AL_O_TRUNC 0x0200
#define AL_O_BINARY 0x0400
#define AL_O_TEXT 0x0800

#define STRM_BUFSIZ 4096
#define STRM_REMOTE_BUFSIZ 4088

struct host_node;

typedef int (*strm_read_fn)(intptr_t handle, void *buf, int count);
typedef int (*strm_write_fn)(intptr_t handle, const void *buf, int count);
typedef long (*strm_seek_fn)(intptr_t handle, long offset, int whence);
typedef int (*strm_close_fn)(intptr_t handle);

struct STRM {
    int32_t rcnt; // unread bytes in the buffer
    int32_t wcnt; // room left for written bytes
    uint32_t bufsiz;
    unsigned char *ptr;
    unsigned char *base;
    host_node *node; // remote file's host node while open
    strm_read_fn read_fn;
    strm_write_fn write_fn;
    strm_seek_fn seek_fn;
    strm_close_fn close_fn;
    intptr_t handle; // descriptor, IPC connection record, or the stream itself (remote)
    int32_t pos;     // device position after the last transfer or seek
    STRM *next;      // list of open streams, newest first
    uint16_t flags;
    int16_t rfd; // file server's descriptor of a remote file
};

STRM *stream_new(intptr_t handle, const char *mode, int extra_flags, int bufsize, strm_read_fn read_fn,
                 strm_write_fn write_fn, strm_seek_fn seek_fn, strm_close_fn close_fn, int *oflags);
STRM *stream_new_fd(int fd, const char *mode, int extra_flags, int bufsize, int *oflags);
// The platform's open flags of the ERP's open flags.
int al_oflags(int erp_flags);
STRM *sopen(const char *name, const char *mode);
void sopen_path(char *buffer, int size);
const char *sopen_last_path();
// Records the last opened path as sopen does (the remote files' access test uses it).
void sopen_set_last_path(const char *path);
int sclose(STRM *s);
// Flushes and closes every open stream, the logger's and the remote nodes' included.
void sclose_all();
int al_access(const char *path, int mode);
void al_noinherit(int fd);
// Closes a descriptor after releasing the record locks that it holds.
int al_close(int fd);
int stream_fd(STRM *s);
int stream_fstat(STRM *s, struct stat *st);

int sread(void *buf, int count, STRM *s);
int swrite(const void *buf, int count, STRM *s);
int sputc(int byte, STRM *s);
int sfillbuf(STRM *s);
int sflsbuf(int byte, STRM *s);
int sungetc(int byte, STRM *s);
char *sgets(char *buf, int size, STRM *s);
int sflush(STRM *s);
long sseek(STRM *s, long offset, int whence);
long stell(STRM *s, int raw);

inline int sgetc(STRM *s) { return --s->rcnt >= 0 ? *s->ptr++ : sfillbuf(s); }

void sput_short(STRM *s, unsigned value);
void sput_long(STRM *s, uint32_t value);
unsigned sget_short(STRM *s);
uint32_t sget_long(STRM *s);
// Reads bytes up to a NUL or the end of data into buffer, which holds size bytes; a longer text
// is cut (the rest up to its NUL is skipped). Returns the text's length as stored.
int sget_string_n(STRM *s, char *buffer, int size);
// The unbounded form: the caller's buffer must hold the longest text its protocol allows (at most
// 4096 bytes are stored).
int sget_string(STRM *s, char *buffer);

// The list of open streams (newest first), for the logger and the IPC layer.
STRM *stream_list();
