// A client of the shared segment for the tests, as an ERP process would use it:
//   qkshmprobe put <file> <text>   places a table with the text for the file, with a directory
//                                  whose head lies in the first word of the user area
//   qkshmprobe get <file>          finds the table of the file and prints its text
//   qkshmprobe blocked <address>   occupies the segment's address first, then tries to attach
// The ERP root is $KSE. It prints one result line.
#include "al_shm.h"
#include "al_textinf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t addr_of(void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void store32(char *p, uint32_t v) { memcpy(p, &v, 4); }
void store16(char *p, uint16_t v) { memcpy(p, &v, 2); }

int put(const char *file, const char *text) {
    struct stat st = {};
    if (stat(file, &st) != 0 || link_shm() != 0) {
        printf("put failed\n");
        return 1;
    }
    char *table = static_cast<char *>(shm_brk(static_cast<int>(strlen(text)) + 1));
    char *machine = static_cast<char *>(shm_brk(SHM_MACHINE_SIZE));
    char *chunk = static_cast<char *>(shm_brk(SHM_CHUNK_SIZE));
    uint32_t *head = static_cast<uint32_t *>(shm_brk(4));
    if (!table || !machine || !chunk || !head) {
        printf("put failed\n");
        return 1;
    }
    strcpy(table, text);
    store32(machine, addr_of(chunk));
    store32(machine + 8, static_cast<uint32_t>(st.st_dev));
    store16(chunk + 8, static_cast<uint16_t>(st.st_ino));
    store32(chunk + 12, 1);
    char *slot = chunk + 16;
    strncpy(slot, al_basename(file), 31);
    store32(slot + 32, addr_of(table));
    store16(slot + 36, static_cast<uint16_t>(st.st_ino));
    store32(slot + 40, static_cast<uint32_t>(st.st_mtime));
    *head = addr_of(machine);
    store32(static_cast<char *>(shm_user_area), addr_of(head));
    printf("put ok attaches=%d\n", shm_attach_count());
    return 0;
}

int get(const char *file) {
    struct stat st = {};
    if (stat(file, &st) != 0 || link_shm() != 0) {
        printf("get failed\n");
        return 1;
    }
    uint32_t head;
    memcpy(&head, shm_user_area, 4);
    shm_set_directory(reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(head)));
    uint32_t table = shm_find_table(file, &st);
    if (!table) {
        printf("get none\n");
        return 0;
    }
    printf("get found %s\n", reinterpret_cast<const char *>(static_cast<uintptr_t>(table)));
    return 0;
}

int blocked(const char *address) {
    uintptr_t at = strtoul(address, nullptr, 0);
    void *p = mmap(reinterpret_cast<void *>(at), 4096, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void *>(at)) {
        printf("blocked cannot occupy\n");
        return 1;
    }
    int rc = link_shm();
    // Without the segment the process goes on with private memory.
    void *own = shm_brk(64) ? nullptr : malloc(64);
    printf("blocked link=%d private=%d\n", rc, own ? 1 : 0);
    free(own);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "put") == 0)
        return put(argv[2], argv[3]);
    if (argc >= 3 && strcmp(argv[1], "get") == 0)
        return get(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "blocked") == 0)
        return blocked(argv[2]);
    fprintf(stderr, "usage: qkshmprobe put <file> <text> | get <file> | blocked <address>\n");
    return 2;
}
