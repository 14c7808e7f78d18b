// Shared memory of the ERP processes on one machine: one segment, owned by the shared-memory
// server (qkshmserv), mapped at the same address below 4 GiB in every process so that the
// 32-bit addresses inside it hold everywhere. The runtime attaches, takes memory, looks tables
// up in the segment's directory and posts commands to the server.
//
// Names derive from P = "<root>/lib/shm_param": the segment from shm_key(P), the mutex and the
// two command semaphores from P with ".0", ".1" and ".2" (shm_object_name); the POSIX names
// add a prefix derived from $QK_ROOT, so that installations under different roots never meet.
// All three are created 0600 by the server.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

// Header words of the segment (32-bit, at word index x 4).
#define SHM_W_MAGIC 0
#define SHM_W_BREAK 1    // address of the next free byte
#define SHM_W_FREE 2     // free bytes left
#define SHM_W_SIZE 29    // the segment's size
#define SHM_W_ADDR 32    // the address at which the segment must be mapped
#define SHM_W_CMD 34     // server command
#define SHM_W_ARG 35     // server command argument
#define SHM_USER_AREA 48 // offset of the character-set code's area
#define SHM_MAGIC 0x4B53484Du
#define SHM_CMD_ATTACHED 1

// Directory records (sizes in bytes, 32-bit addresses).
#define SHM_MACHINE_SIZE 44
#define SHM_CHUNK_SIZE 11280
#define SHM_SLOT_SIZE 44
#define SHM_CHUNK_SLOTS 256

// Fletcher checksum modulo 255 over the lower-cased text; -1 for a flag of 0.
int shm_key(const char *text, int flag);

// "<P>.<n>" with "\" and "/" as "_" and the rest lower-cased (n = 0 mutex, 1 and 2 semaphores).
std::string shm_object_name(const char *param_path, int n);
// The POSIX names of the segment (n = -1) and of the mutex and semaphores (n = 0, 1, 2).
std::string shm_posix_name(const char *param_path, int n);
// "<root>/lib/shm_param".
std::string shm_param_path();

// 2 when SHMTYPE is "static", else 1; decided at the first call.
int shm_type();
// 0 attached (also again), 1 cannot link, -1 the mutex does not open.
int link_shm();
// A zero-filled block of the segment (size rounded up to 8), or null.
void *shm_brk(int size);
int shm_hook_set();
int shm_alloc_set();
// The directory head: a word of the segment holding the address of the first machine entry.
void shm_set_directory(uint32_t *head);
int shm_attach_count();
// The address of the table loaded from path (status of its file), or 0.
uint32_t shm_find_table(const char *path, const struct stat *status);
// 1 added, -1 present, 0 not possible (always 0: no shared allocator is installed).
int shm_add_table(const char *path, const struct stat *status, uint32_t table);
// Posts a command to the server: 0, or -1.
int shm_command(int command, int argument);

// The segment's base once attached, else null; the character-set code's area.
void *shm_base();
extern void *shm_user_area;
