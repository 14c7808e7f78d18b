// Memory groups: chunks obtained from the system in whole allocation units and never given back,
// carved by a pointer bump; freeable blocks with a header on per-group used and free lists; one
// address-ordered list of free regions shared by all groups; element pools on top.
//
// Headers use native pointers: a chunk header is 16 bytes, a freeable block header 24, a free
// region header 16. A bad free or a damaged block ends the process after a dump to
// <root>/log/m_help.log.
#include "al_alloc.h"

#include "al_init.h"
#include "al_testhooks_alloc.h"
#include "al_user.h"

#include "qkwin/vmem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Serves memory from numbered groups plus a permanent group: plain requests advance a bump pointer
// through the group's newest chunk, while freeable requests get a 24-byte header and sit on the
// group's used list until freed onto its free list or back into the bump area. Chunks come first
// from the one address-ordered list of free regions and otherwise from mal_own_sbrk. Deleting,
// resetting or rolling back a group returns its chunks to that list, never to the system. Setup is
// lazy through ensure_init, and group records are reused through a spare list. Element pools
// thread their free slots through small indices stored in the slots themselves.
struct MemChunk {
    // Newest chunk first, because new_chunk pushes at the head; carve and mem_free treat the head
    // as the chunk that holds the bump area.
    MemChunk *next;
    // Grows in place when carve absorbs a free region or fresh system memory lying directly behind
    // the bump area.
    size_t size; // including the header
};

// The header sits in front of every freeable block. Its next and prev links put the block on
// exactly one list of its group at a time: the used list while allocated, the free list once
// freed. The stored group id lets mem_free find the owning group from the pointer alone.
struct MemBlock {
    uint32_t size; // including the header
    int32_t group; // group number; -1 in the permanent group
    MemBlock *next;
    MemBlock *prev;
};

namespace {

// Written into the free memory itself. g_regions keeps these in rising address order, and
// region_insert merges neighbours that touch.
struct FreeRegion {
    FreeRegion *next;
    size_t size;
};

constexpr int kChunkHdr = sizeof(MemChunk);
constexpr int kBlockHdr = sizeof(MemBlock);
// The permanent and general groups each start on a static chunk with this many usable bytes.
// is_static_chunk keeps those chunks out of the region list.
constexpr int kStaticUsable = 4096;
// Size of each later chunk for the two built-in groups; numbered groups take theirs from
// mem_group_new.
constexpr int kBuiltinChunkSize = 32768;
// Group records handed out before mem_group_new has to carve new records from the permanent group.
constexpr int kSpareGroups = 14;
// Both built-in groups have number 0, so block headers record the permanent group under this id
// instead.
constexpr int kPermanentId = -1;

static_assert(kBlockHdr % 8 == 0, "freeable data starts 8-aligned");

alignas(16) char g_static_perm[kChunkHdr + kStaticUsable];
alignas(16) char g_static_gen[kChunkHdr + kStaticUsable];

MemGroup g_permanent;
MemGroup g_general;
MemGroup g_spares[kSpareGroups];
// Records freed by mem_group_delete and taken again by mem_group_new, linked through their next
// field.
MemGroup *g_spare_list;
// The last group find_number resolved; mem_group_delete clears it when that record is recycled.
MemGroup *g_cache;
FreeRegion *g_regions;
// g_total counts the two static chunks plus every byte obtained by mal_own_sbrk, g_highest is its
// peak, and g_free_total counts the bytes currently held in g_regions.
long g_total, g_highest, g_free_total;
// The last number given out automatically by mem_group_new.
int g_counter;
bool g_ready;
// End of the last system memory, passed back to qk::reserveCommit with each request; carve extends
// the current chunk when new memory starts right at the bump end.
char *g_last_sbrk_end;
// Returned for empty non-freeable copies and when no group is found, so many callers share this
// one byte.
const char g_empty[1] = "";

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
inline size_t align8(size_t n) { return (n + 7) & ~size_t(7); }
// The next multiple of 1024 above n (a multiple gets 1024 more).
inline size_t round_up_1024(size_t n) { return (n / 1024 + 1) * 1024; }

// The _exit keeps the noreturn promise even if al_fatal returns.
[[noreturn]] void mem_fatal(const char *text) {
    al_fatal(__FILE__, __LINE__, "%s", text);
    _exit(1);
}

// Puts a group on its static chunk with the whole usable area as the bump area. Links, lists and
// the text pool stay as the zeroed statics left them.
void init_group(MemGroup *g, char *chunk) {
    auto *c = reinterpret_cast<MemChunk *>(chunk);
    c->next = nullptr;
    c->size = kChunkHdr + kStaticUsable;
    g->number = 0;
    g->chunks = c;
    g->bump = chunk + kChunkHdr;
    g->bump_left = kStaticUsable;
    g->chunk_size = kBuiltinChunkSize;
}

// Runs the first time any path that calls it is reached, either directly or through find_group,
// checked_block or mem_group_find, so callers need no setup call.
void ensure_init() {
    if (g_ready)
        return;
    g_ready = true;
    init_group(&g_permanent, g_static_perm);
    init_group(&g_general, g_static_gen);
    // Group list order is permanent, general, then numbered groups: mem_dump walks it from the
    // permanent group, while find_number starts after the general one.
    g_permanent.next = &g_general;
    g_general.next = nullptr;
    for (int i = 0; i < kSpareGroups; ++i)
        g_spares[i].next = i + 1 < kSpareGroups ? &g_spares[i + 1] : nullptr;
    g_spare_list = &g_spares[0];
    // The static chunks count toward the totals as if they had been obtained.
    g_total = g_highest = 2 * (kChunkHdr + kStaticUsable);
}

// Static chunks never came from the region list, so the release paths skip them.
bool is_static_chunk(const MemChunk *c) {
    return reinterpret_cast<const char *>(c) == g_static_perm ||
           reinterpret_cast<const char *>(c) == g_static_gen;
}

// Returns a region to the address-ordered list, merging with its neighbours.
void region_insert(char *start, size_t size) {
    // A piece too small for the region header cannot be listed; it is dropped and is not counted
    // in g_free_total.
    if (size < sizeof(FreeRegion))
        return;
    g_free_total += size;
    FreeRegion **link = &g_regions;
    FreeRegion *prev = nullptr;
    // Finds the first region at or above start, keeping the list in address order.
    while (*link && reinterpret_cast<char *>(*link) < start) {
        prev = *link;
        link = &(*link)->next;
    }
    FreeRegion *next = *link;
    auto *r = reinterpret_cast<FreeRegion *>(start);
    r->size = size;
    r->next = next;
    // Merges with a following region that begins exactly at the end: 0x400 bytes at 0x1000 and
    // 0x200 at 0x1400 become one region of 0x600.
    if (next && start + size == reinterpret_cast<char *>(next)) {
        r->size += next->size;
        r->next = next->next;
    }
    // If the previous region ends at start, the new region's size goes into it and the new header
    // becomes plain free bytes.
    if (prev && reinterpret_cast<char *>(prev) + prev->size == start) {
        prev->size += r->size;
        prev->next = r->next;
    } else {
        *link = r;
    }
}

// Takes size bytes from the front of region r (whose predecessor link is link).
char *region_take(FreeRegion **link, size_t size) {
    // Callers pass either the whole region or a size that leaves at least 1024 bytes, so the
    // remainder always has room for its header.
    FreeRegion *r = *link;
    char *start = reinterpret_cast<char *>(r);
    g_free_total -= size;
    if (size >= r->size) {
        *link = r->next;
        return start;
    }
    // The remainder's header is rewritten at its new start and replaces r in the list.
    auto *rest = reinterpret_cast<FreeRegion *>(start + size);
    rest->next = r->next;
    rest->size = r->size - size;
    *link = rest;
    return start;
}

// Number 0 always means the general group, so the permanent group cannot be reached by number.
// Unknown numbers give null.
MemGroup *find_number(int number) {
    if (number == 0)
        return &g_general;
    if (g_cache && g_cache->number == number)
        return g_cache;
    for (MemGroup *g = g_general.next; g; g = g->next)
        if (g->number == number)
            return g_cache = g;
    return nullptr;
}

// Flags win in this order: permanent, general, by number, then the group argument as a MemGroup
// pointer. With MEM_BY_NUMBER the pointer value itself carries the number.
MemGroup *find_group(int flags, void *group) {
    ensure_init();
    if (flags & MEM_PERMANENT)
        return &g_permanent;
    if (flags & MEM_GENERAL)
        return &g_general;
    if (flags & MEM_BY_NUMBER)
        return find_number(static_cast<int>(reinterpret_cast<intptr_t>(group)));
    return static_cast<MemGroup *>(group);
}

// Block headers store -1 for the permanent group, because it shares number 0 with the general
// group.
int group_id(const MemGroup *g) { return g == &g_permanent ? kPermanentId : g->number; }

// Unknown ids resolve to null, and checked_block treats that as a bad free.
MemGroup *group_of_id(int id) { return id == kPermanentId ? &g_permanent : find_number(id); }

void freelist_push(MemGroup *g, MemBlock *b) {
    b->prev = nullptr;
    b->next = g->freelist;
    if (g->freelist)
        g->freelist->prev = b;
    g->freelist = b;
}

// Only for blocks that are on g's free list; a block with no prev is taken to be the list head.
void freelist_unlink(MemGroup *g, MemBlock *b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        g->freelist = b->next;
    if (b->next)
        b->next->prev = b->prev;
}

// The rest of a bump area or text pool becomes a free block of the group when it is worth it.
void keep_rest(MemGroup *g, char *start, size_t size) {
    char *aligned = reinterpret_cast<char *>(align8(reinterpret_cast<uintptr_t>(start)));
    size_t lost = aligned - start;
    if (size <= 32 || size - lost <= 32)
        return;
    auto *b = reinterpret_cast<MemBlock *>(aligned);
    b->size = static_cast<uint32_t>((size - lost) & ~size_t(7));
    b->group = group_id(g);
    freelist_push(g, b);
}

// The leftover of the old bump area becomes a free block before the bump moves to the new chunk,
// so it can still serve freeable requests.
void new_chunk(MemGroup *g, char *mem, size_t size) {
    auto *c = reinterpret_cast<MemChunk *>(mem);
    c->size = size;
    c->next = g->chunks;
    g->chunks = c;
    if (g->bump && g->bump_left > 0)
        keep_rest(g, g->bump, g->bump_left);
    g->bump = mem + kChunkHdr;
    g->bump_left = static_cast<int32_t>(size - kChunkHdr);
}

// Plain allocation. When the bump area is too small, one of three fallbacks enlarges it or
// installs a new chunk, and the recursive call then succeeds by a bump.
void *carve(MemGroup *g, long request) {
    // The public callers filter bad sizes first, so a negative request here ends the process.
    if (request < 0)
        mem_fatal("Negative memory allocation");
    size_t size = align8(static_cast<size_t>(request));
    if (g->bump && size <= static_cast<size_t>(g->bump_left)) {
        char *p = g->bump;
        g->bump += size;
        g->bump_left -= static_cast<int32_t>(size);
        return p;
    }
    // Grow the current chunk into a free region right behind it.
    if (g->bump && g->chunks) {
        char *end = g->bump + g->bump_left;
        FreeRegion **link = &g_regions;
        // Looks for a region that begins exactly where the bump area ends.
        while (*link && reinterpret_cast<char *>(*link) < end)
            link = &(*link)->next;
        if (*link && reinterpret_cast<char *>(*link) == end && (*link)->size + g->bump_left >= size) {
            // Takes the shortage rounded past 1024: needing 3000 with 1000 left takes 2048. From a
            // 2500-byte region the 452 left would be under 1024, so the whole region is taken.
            size_t take = round_up_1024(size - g->bump_left);
            if (take > (*link)->size || (*link)->size - take < 1024)
                take = (*link)->size;
            region_take(link, take);
            // The head chunk is the one holding the bump area, so its size grows.
            g->chunks->size += take;
            g->bump_left += static_cast<int32_t>(take);
            return carve(g, static_cast<long>(size));
        }
    }
    // First fit in address order. A request of 40000 needs 40016 with the header, more than 32768,
    // so the chunk becomes 40960.
    size_t cs = static_cast<size_t>(g->chunk_size);
    if (size + kChunkHdr > cs)
        cs = round_up_1024(size + kChunkHdr);
    for (FreeRegion **link = &g_regions; *link; link = &(*link)->next) {
        if ((*link)->size < cs)
            continue;
        // A leftover under 1024 bytes stays inside the chunk instead of becoming a region.
        if ((*link)->size - cs < 1024)
            cs = (*link)->size;
        char *mem = region_take(link, cs);
        new_chunk(g, mem, cs);
        return carve(g, static_cast<long>(size));
    }
    // mal_own_sbrk may enlarge got when the extra is too small to keep as a region.
    size_t got = cs;
    char *mem = static_cast<char *>(mal_own_sbrk(&got));
    // Memory directly behind the bump area extends the current chunk instead of starting a new one
    // with its own header.
    if (g->bump && g->chunks && mem == g->bump + g->bump_left) {
        g->chunks->size += got;
        g->bump_left += static_cast<int32_t>(got);
    } else {
        new_chunk(g, mem, got);
    }
    return carve(g, static_cast<long>(size));
}

// Rebuilds the free list in address order, merging touching blocks and returning blocks that end
// at the bump pointer into the bump area. The free_count that alloc_freeable uses to trigger this
// starts again from zero.
void sort_compact(MemGroup *g) {
    g->free_count = 0;
    // The first 2048 pointers go on the stack. Beyond that all of them are gathered in the vector
    // so a single sort covers every block.
    MemBlock *onstack[2048];
    std::vector<MemBlock *> more;
    int n = 0;
    for (MemBlock *b = g->freelist; b; b = b->next) {
        if (n < 2048)
            onstack[n++] = b;
        else
            more.push_back(b);
    }
    MemBlock **all = onstack;
    if (!more.empty()) {
        more.insert(more.begin(), onstack, onstack + n);
        all = more.data();
        n = static_cast<int>(more.size());
    }
    std::sort(all, all + n);
    MemBlock *head = nullptr; // built from the highest address down: ends in address order
    // Going from the highest address down lets a run of blocks ending at the bump be folded one
    // after another: blocks of 0x40 at 0x100 and 0x140 with the bump at 0x180 move the bump to
    // 0x100 and add 0x80 to bump_left.
    for (int i = n - 1; i >= 0; --i) {
        MemBlock *b = all[i];
        char *end = reinterpret_cast<char *>(b) + b->size;
        if (g->bump && end == g->bump) {
            g->bump = reinterpret_cast<char *>(b);
            g->bump_left += static_cast<int32_t>(b->size);
            continue;
        }
        // The block ends where the lowest block kept so far starts, so that block's bytes join
        // this one and its header becomes plain data.
        if (head && end == reinterpret_cast<char *>(head)) {
            b->size += head->size;
            b->next = head->next;
            if (b->next)
                b->next->prev = b;
            b->prev = nullptr;
            head = b;
            continue;
        }
        b->prev = nullptr;
        b->next = head;
        if (head)
            head->prev = b;
        head = b;
    }
    g->freelist = head;
}

// Best fit, stopping early on a block at most 16 bytes too large. seen sums the sizes examined,
// which is the whole free list when no early stop happens.
MemBlock *search_free(MemGroup *g, size_t need, size_t *seen) {
    MemBlock *best = nullptr;
    *seen = 0;
    for (MemBlock *b = g->freelist; b; b = b->next) {
        *seen += b->size;
        if (b->size < need)
            continue;
        if (!best || b->size < best->size)
            best = b;
        if (b->size <= need + 16)
            break;
    }
    return best;
}

void *alloc_freeable(MemGroup *g, long request, bool zero) {
    if (request < 0)
        return nullptr;
    // Request 10 needs 16 data bytes plus the 24-byte header: 40.
    size_t need = align8(static_cast<size_t>(request)) + kBlockHdr;
    // The header's size field is 32 bits.
    if (need > 0xffffffffu)
        return nullptr;
    size_t seen = 0;
    MemBlock *b = search_free(g, need, &seen);
    // Compaction only pays when no block fits, at least six frees have happened since the last
    // one, and the free bytes exceed a chunk plus the request, so merging fragments may produce a
    // fit.
    if (!b && g->free_count >= 6 && seen > static_cast<size_t>(g->chunk_size) + need) {
        sort_compact(g);
        b = search_free(g, need, &seen);
    }
    if (b) {
        freelist_unlink(g, b);
        // Splits only when more than 32 bytes would remain. A 200-byte block serving need 40
        // leaves a 160-byte block at offset 40; otherwise the caller keeps the slack.
        if (b->size > need + 32) {
            auto *rest = reinterpret_cast<MemBlock *>(reinterpret_cast<char *>(b) + need);
            rest->size = static_cast<uint32_t>(b->size - need);
            rest->group = group_id(g);
            freelist_push(g, rest);
            g->free_count++;
            b->size = static_cast<uint32_t>(need);
        }
    } else {
        b = static_cast<MemBlock *>(carve(g, static_cast<long>(need)));
        b->size = static_cast<uint32_t>(need);
    }
    // Zeroes the whole data area, slack from an unsplit block included.
    if (zero)
        std::memset(reinterpret_cast<char *>(b) + kBlockHdr, 0, b->size - kBlockHdr);
    b->group = group_id(g);
    b->prev = nullptr;
    // New blocks go to the head of the used list, whose links checked_block verifies on free.
    b->next = g->used;
    if (g->used)
        g->used->prev = b;
    g->used = b;
    return reinterpret_cast<char *>(b) + kBlockHdr;
}

void dump_block(FILE *f, const MemBlock *b) {
    const char *s = reinterpret_cast<const char *>(b);
    fprintf(f, "(0x%lx-0x%lx:%u:%uK) adrs (0x%lx) next (0x%lx) prev (0x%lx)\n", (unsigned long)s,
            (unsigned long)(s + b->size), b->size, b->size / 1024, (unsigned long)(s + kBlockHdr),
            (unsigned long)b->next, (unsigned long)b->prev);
}

// Writes a time-stamped report and a group dump to the help log, then ends the process; when the
// log cannot be opened it still ends the process.
[[noreturn]] void bad_free(const char *source, int line, const void *p, int group) {
    char path[1100];
    snprintf(path, sizeof path, "%s/log/m_help.log", kse_root_raw());
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        FILE *f = fdopen(fd, "a");
        if (f) {
            time_t now = time(nullptr);
            char stamp[64];
            ctime_r(&now, stamp);
            const char *base = strrchr(source, '/');
            fprintf(f, "%s %.*s:\n", al_progname(), 24, stamp);
            fprintf(f, "%s: %d bad mem 0x%lx id %ld in free.\n", base ? base + 1 : source, line,
                    (unsigned long)p, (long)group);
            // Flags 7 select the totals, the free lists with bump areas, and the used lists; the
            // region and chunk maps of flag 8 are left out.
            mem_dump(f, "mem_free", 7);
            fclose(f);
        } else {
            close(fd);
        }
    }
    al_fatal(__FILE__, __LINE__, "Free error - error log in file \"%s\"", path);
    _exit(1);
}

// Checks a freeable block's header and links; ends the process on damage.
MemBlock *checked_block(void *p, MemGroup **group) {
    ensure_init();
    if (!p || reinterpret_cast<uintptr_t>(p) % 8 != 0)
        bad_free(__FILE__, __LINE__, p, 0);
    auto *b = reinterpret_cast<MemBlock *>(static_cast<char *>(p) - kBlockHdr);
    MemGroup *g = group_of_id(b->group);
    if (!g || b->size < static_cast<uint32_t>(kBlockHdr))
        bad_free(__FILE__, __LINE__, p, b->group);
    if ((b->next && b->next->prev != b) || (b->prev ? b->prev->next != b : g->used != b))
        bad_free(__FILE__, __LINE__, p, b->group);
    *group = g;
    return b;
}

void release_chunks(MemChunk *c) {
    while (c) {
        MemChunk *next = c->next;
        if (!is_static_chunk(c))
            region_insert(reinterpret_cast<char *>(c), c->size);
        c = next;
    }
}

} // namespace

// *size is in and out. Surplus beyond the request that can hold a region header goes to the region
// list and *size stays as asked; a smaller surplus is handed to the caller by raising *size to
// what was obtained.
void *mal_own_sbrk(size_t *size) {
    if (*size == 0)
        mem_fatal("mal_own_sbrk called with parameter '0'");
    size_t got = *size;
    char *mem = static_cast<char *>(qk::reserveCommit(&got, g_last_sbrk_end));
    if (!mem)
        mem_fatal("Can't reserve & commit virtual memory");
    g_last_sbrk_end = mem + got;
    g_total += static_cast<long>(got);
    g_highest = std::max(g_highest, g_total);
    if (got - *size >= 9 && got - *size >= sizeof(FreeRegion))
        region_insert(mem + *size, got - *size);
    else
        *size = got;
    return mem;
}

void *mem_alloc(int size, int flags, void *group) {
    MemGroup *g = find_group(flags, group);
    if (!g)
        return nullptr;
    // The freeable path accepts size 0 and returns a block that is only a header.
    if (flags & MEM_FREEABLE)
        return alloc_freeable(g, size, flags & MEM_ZERO);
    if (size < 1)
        return nullptr;
    void *p = carve(g, size);
    // Zeroes the rounded size that carve really took.
    if (flags & MEM_ZERO)
        std::memset(p, 0, align8(size));
    return p;
}

// Unlinks the block from the used list and then, in order, returns it to the bump area, merges it
// into the free-list head, or pushes it. Merging happens only with the head; full merging waits
// for sort_compact. Bad pointers end the process, so the result is always 0.
int mem_free(void *p) {
    MemGroup *g = nullptr;
    MemBlock *b = checked_block(p, &g);
    if (b->prev)
        b->prev->next = b->next;
    else
        g->used = b->next;
    if (b->next)
        b->next->prev = b->prev;

    char *start = reinterpret_cast<char *>(b);
    if (g->bump && start + b->size == g->bump) {
        g->bump = start;
        g->bump_left += static_cast<int32_t>(b->size);
        MemChunk *c = g->chunks;
        // With the bump back at the chunk start, nothing in that chunk is in use, so a non-static
        // chunk goes to the region list. With no bump area left, the next carve falls through to
        // getting a new chunk.
        if (c && !is_static_chunk(c) && g->bump == reinterpret_cast<char *>(c) + kChunkHdr) {
            g->chunks = c->next;
            g->bump = nullptr;
            g->bump_left = 0;
            region_insert(reinterpret_cast<char *>(c), c->size);
        }
        return 0;
    }
    g->free_count++;
    MemBlock *head = g->freelist;
    // The head ends where this block starts: the head grows and this header becomes data.
    // free_count has already counted the free.
    if (head && reinterpret_cast<char *>(head) + head->size == start) {
        head->size += b->size;
        return 0;
    }
    freelist_push(g, b);
    // The block ends where the old head starts, so the pushed block absorbs it.
    if (head && start + b->size == reinterpret_cast<char *>(head)) {
        freelist_unlink(g, head);
        b->size += head->size;
    }
    return 0;
}

// A null pointer gives a new zeroed freeable block in the general group. A negative size returns
// null and leaves the block as it was.
void *mem_realloc(void *p, int size) {
    if (!p)
        return mem_alloc(size, MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr);
    MemGroup *g = nullptr;
    MemBlock *b = checked_block(p, &g);
    if (size < 0)
        return nullptr;
    size_t need = align8(static_cast<size_t>(size)) + kBlockHdr;
    // Shrinking stays in place; a tail of more than 32 bytes goes to the group's free list.
    if (b->size >= need) {
        if (b->size - need > 32) {
            auto *rest = reinterpret_cast<MemBlock *>(reinterpret_cast<char *>(b) + need);
            rest->size = static_cast<uint32_t>(b->size - need);
            rest->group = b->group;
            freelist_push(g, rest);
            g->free_count++;
            b->size = static_cast<uint32_t>(need);
        }
        return p;
    }
    // Growing takes a zeroed block in the same group, copies the old data area and frees the old
    // block, so bytes past the old data read as zero.
    void *q = alloc_freeable(g, size, true);
    if (!q)
        return nullptr;
    std::memcpy(q, p, b->size - kBlockHdr);
    mem_free(p);
    return q;
}

// Null text copies as empty. The permanent group never gets freeable copies. Plain copies are
// packed into a per-group text pool taken from carve in multiples of 256 bytes, whose remaining
// count is 16 bits wide.
char *mem_strdup(const char *text, int flags, void *group) {
    MemGroup *g = find_group(flags, group);
    if (!text)
        text = "";
    bool freeable = (flags & MEM_FREEABLE) && !(flags & MEM_PERMANENT);
    if (!g)
        return const_cast<char *>(g_empty);
    size_t len = strlen(text);
    if (len == 0 && !freeable)
        return const_cast<char *>(g_empty);
    // Lengths this large return null.
    if (len >= 0x7ffffff0)
        return nullptr;
    char *out;
    if (freeable) {
        out = static_cast<char *>(alloc_freeable(g, static_cast<long>(len + 1), false));
    } else if (len + 1 > g->textpool_left) {
        // Text of length 300 needs 301 bytes, so a 512-byte piece is carved.
        size_t piece = (len / 256 + 1) * 256;
        out = static_cast<char *>(carve(g, static_cast<long>(piece)));
        // In this case the pool is left as it was.
        if (piece > 0xffff) {
            // Too long for the pool's counter: the text keeps its own piece.
        } else if (g->textpool && out == g->textpool + g->textpool_left) {
            g->textpool_left = static_cast<uint16_t>(std::min<size_t>(0xffff, g->textpool_left + piece));
            out = g->textpool;
            g->textpool += len + 1;
            g->textpool_left -= static_cast<uint16_t>(len + 1);
        } else {
            // Otherwise what remains of the old pool becomes a free block via keep_rest, and the
            // new pool begins right after the copied text.
            if (g->textpool)
                keep_rest(g, g->textpool, g->textpool_left);
            g->textpool = out + len + 1;
            g->textpool_left = static_cast<uint16_t>(piece - len - 1);
        }
    } else {
        out = g->textpool;
        g->textpool += len + 1;
        g->textpool_left -= static_cast<uint16_t>(len + 1);
    }
    std::memcpy(out, text, len + 1);
    return out;
}

// Counts below 1 give null. The flags and group pass straight to mem_alloc.
void *mem_dup(const void *bytes, int n, int flags, void *group) {
    if (n < 1)
        return nullptr;
    void *p = mem_alloc(n, flags, group);
    if (p)
        std::memcpy(p, bytes, n);
    return p;
}

int mem_group_new(int number, int chunk_size) {
    ensure_init();
    // Chunk sizes round up to a multiple of 1024 (5000 becomes 5120); zero or negative means 4096.
    int cs = chunk_size <= 0 ? 4096 : (chunk_size + 1023) / 1024 * 1024;
    if (number == 0) {
        // An automatic number skips numbers in use; the counter restarts at 1 whenever it is not
        // positive.
        do {
            if (++g_counter <= 0)
                g_counter = 1;
        } while (find_number(g_counter));
        number = g_counter;
    } else if (number < 0 || find_number(number)) {
        return 0;
    }
    MemGroup *g = g_spare_list;
    if (g)
        g_spare_list = g->next;
    else
        g = static_cast<MemGroup *>(carve(&g_permanent, sizeof(MemGroup)));
    // The zeroed record has no chunks and no bump area, so its first allocation makes carve fetch
    // a chunk.
    std::memset(g, 0, sizeof *g);
    g->number = number;
    g->chunk_size = cs;
    g->next = g_general.next;
    g_general.next = g;
    g_cache = g;
    return number;
}

// The general group (0) cannot be deleted. Blocks still held from the deleted group are released
// with its chunks, and freeing one later finds no group for its id unless the number has been
// given out again.
int mem_group_delete(int number) {
    ensure_init();
    if (number == 0)
        return -1;
    // Compacts the general group's free list before the search.
    sort_compact(&g_general);
    MemGroup **link = &g_general.next;
    while (*link && (*link)->number != number)
        link = &(*link)->next;
    MemGroup *g = *link;
    if (!g)
        return -1;
    *link = g->next;
    release_chunks(g->chunks);
    std::memset(g, 0, sizeof *g);
    g->next = g_spare_list;
    g_spare_list = g;
    if (g_cache == g)
        g_cache = nullptr;
    return 0;
}

// Keeps only the oldest chunk, the last one on the newest-first list, as an empty bump area, gives
// every newer chunk to the region list, and empties the used and free lists and the text pool.
int mem_group_reset(int number) {
    ensure_init();
    if (number == 0)
        return -1;
    MemGroup *g = find_number(number);
    if (!g)
        return -1;
    MemChunk *oldest = g->chunks;
    if (oldest) {
        // Reverses the list while walking it: for C3, C2, C1 the walk ends on C1 with C2 and C3
        // linked in newer, ready for release.
        MemChunk *newer = nullptr;
        while (oldest->next) {
            MemChunk *next = oldest->next;
            oldest->next = newer;
            newer = oldest;
            oldest = next;
        }
        release_chunks(newer);
        g->chunks = oldest;
        g->bump = reinterpret_cast<char *>(oldest) + kChunkHdr;
        g->bump_left = static_cast<int32_t>(oldest->size - kChunkHdr);
    }
    g->used = g->freelist = nullptr;
    g->textpool = nullptr;
    g->textpool_left = 0;
    g->free_count = 0;
    return 0;
}

namespace {

// A free slot stores the 1-based index of the next free slot in its first byte when count is at
// most 255, otherwise in its first two bytes, high byte first; 0 ends the list.
unsigned pool_next(const MemPool *pool, const unsigned char *e) {
    return pool->count <= 255 ? e[0] : (unsigned(e[0]) << 8) | e[1];
}

void pool_set_next(const MemPool *pool, unsigned char *e, unsigned next) {
    if (pool->count <= 255) {
        e[0] = static_cast<unsigned char>(next);
    } else {
        e[0] = static_cast<unsigned char>(next >> 8);
        e[1] = static_cast<unsigned char>(next);
    }
}

// Threads every slot onto the free list on first use. Shapes that cannot hold the index, or more
// than 65535 slots, end the process through bad_free.
void pool_thread(MemPool *pool) {
    if ((pool->size < 2 && pool->count > 255) || pool->count > 65535 || pool->size < 1)
        bad_free(__FILE__, __LINE__, pool->elements, pool->group);
    auto *base = static_cast<unsigned char *>(pool->elements);
    for (int i = 1; i <= pool->count; ++i)
        pool_set_next(pool, base + size_t(i - 1) * pool->size, i < pool->count ? i + 1 : 0);
    pool->first_free = pool->count > 0 ? 1 : 0;
}

} // namespace

// Takes the first free slot and zeroes it, link included. An exhausted pool falls back to the
// permanent group (group -1) or to a zeroed freeable block of the pool's numbered group.
void *mem_pool_get(MemPool *pool) {
    if (pool->first_free == MEM_POOL_UNTHREADED)
        pool_thread(pool);
    if (pool->first_free != 0) {
        auto *e = static_cast<unsigned char *>(pool->elements) + size_t(pool->first_free - 1) * pool->size;
        pool->first_free = pool_next(pool, e);
        std::memset(e, 0, pool->size);
        return e;
    }
    if (pool->group == -1)
        return mem_alloc(pool->size, MEM_PERMANENT | MEM_ZERO, nullptr);
    return mem_alloc(pool->size, MEM_BY_NUMBER | MEM_FREEABLE | MEM_ZERO, mem_group_arg(pool->group));
}

// Slots inside the array go back on the pool list and must lie on a slot boundary. Anything
// outside came from the fallback in mem_pool_get: permanent memory cannot be freed, so that ends
// the process; other elements go to mem_free.
int mem_pool_put(MemPool *pool, void *element) {
    if (pool->first_free == MEM_POOL_UNTHREADED)
        pool_thread(pool);
    auto *base = static_cast<unsigned char *>(pool->elements);
    auto *e = static_cast<unsigned char *>(element);
    if (base && e >= base && e < base + size_t(pool->count) * pool->size) {
        size_t off = e - base;
        if (off % pool->size != 0)
            bad_free(__FILE__, __LINE__, element, pool->group);
        pool_set_next(pool, e, pool->first_free);
        // Stored as 1-based: the slot at offset 3 * size becomes index 4.
        pool->first_free = static_cast<uint32_t>(off / pool->size + 1);
        return 0;
    }
    if (pool->group == -1)
        bad_free(__FILE__, __LINE__, element, pool->group);
    return mem_free(element);
}

// Flag bits: 1 totals, 8 region list and per-group chunk maps, 2 free lists with bump areas, 4
// used lists; each group's heading line is printed regardless.
void mem_dump(FILE *f, const char *caller, int flags) {
    ensure_init();
    fprintf(f, "*** m_help called from '%s' with flags 0%o\n", caller, flags);
    if (flags & 1)
        fprintf(f, "total %ldK current %ldK free %ldK\n", g_highest / 1024, g_total / 1024,
                g_free_total / 1024);
    if (flags & 8) {
        fprintf(f, "free blocks:\n");
        long sum = 0;
        for (FreeRegion *r = g_regions; r; r = r->next) {
            sum += static_cast<long>(r->size);
            fprintf(f, "     (0x%lx-0x%lx:%ldK) next (0x%lx) sum %ldK\n", (unsigned long)r,
                    (unsigned long)r + r->size, (long)r->size / 1024, (unsigned long)r->next, sum / 1024);
        }
        fprintf(f, "used blocks:\n");
        long tot = 0;
        for (MemGroup *g = &g_permanent; g; g = g->next) {
            long gsum = 0;
            for (MemChunk *c = g->chunks; c; c = c->next) {
                gsum += static_cast<long>(c->size);
                tot += static_cast<long>(c->size);
                fprintf(f, "%6d (0x%lx-0x%lx:%ldK) next (0x%lx) sum %ldK tot %ldK\n", g->number,
                        (unsigned long)c, (unsigned long)c + c->size, (long)c->size / 1024,
                        (unsigned long)c->next, gsum / 1024, tot / 1024);
            }
        }
    }
    for (MemGroup *g = &g_permanent; g; g = g->next) {
        fprintf(f, "Details of group %d (%dK): ", g->number, g->chunk_size / 1024);
        if (flags & 2) {
            long fsum = 0;
            for (MemBlock *b = g->freelist; b; b = b->next)
                fsum += b->size;
            fprintf(f, "free_list (0x%lx:%ld:%ldK) free_base (0x%lx:%d:%dK) ", (unsigned long)g->freelist,
                    fsum, fsum / 1024, (unsigned long)g->bump, g->bump_left, g->bump_left / 1024);
        }
        if (flags & 4) {
            long usum = 0;
            for (MemBlock *b = g->used; b; b = b->next)
                usum += b->size;
            fprintf(f, "used_list (0x%lx:%ld:%ldK)", (unsigned long)g->used, usum, usum / 1024);
        }
        fprintf(f, "\n");
        if (flags & 2)
            for (MemBlock *b = g->freelist; b; b = b->next) {
                fprintf(f, "free ");
                dump_block(f, b);
            }
        if (flags & 4)
            for (MemBlock *b = g->used; b; b = b->next) {
                fprintf(f, "used ");
                dump_block(f, b);
            }
    }
}

MemStats mem_stats() {
    ensure_init();
    return MemStats{g_total, g_highest, g_free_total};
}

MemGroup *mem_group_find(int number) {
    ensure_init();
    return find_number(number);
}

// Number 0 counts the general group. Unknown numbers give -1; bytes receives the free-list total
// when not null.
int mem_free_list_count(int number, long *bytes) {
    MemGroup *g = mem_group_find(number);
    if (!g)
        return -1;
    int n = 0;
    long sum = 0;
    for (MemBlock *b = g->freelist; b; b = b->next, ++n)
        sum += b->size;
    if (bytes)
        *bytes = sum;
    return n;
}

// Copies the whole permanent group record along with its head chunk's current size, since carve
// may later grow that chunk in place.
MemPermanentMark mem_permanent_mark() {
    ensure_init();
    MemPermanentMark mark{g_permanent, g_permanent.chunks ? g_permanent.chunks->size : 0};
    return mark;
}

// The permanent group never holds freeable blocks (mem_strdup refuses them there and no caller
// asks for them), so its free list only ever grows at the head by the rests that keep_rest
// pushes: restoring the marked head forgets those rests, whose memory lies past the marked bump
// or text pool, or in chunks given back here.
void mem_permanent_release(const MemPermanentMark &mark) {
    ensure_init();
    MemGroup *g = &g_permanent;
    MemChunk *marked = mark.group.chunks;
    // Chunks added after the mark come before the marked chunk in the newest-first list.
    for (MemChunk *c = g->chunks; c && c != marked;) {
        MemChunk *next = c->next;
        if (!is_static_chunk(c))
            region_insert(reinterpret_cast<char *>(c), c->size);
        c = next;
    }
    // Bytes the marked chunk gained after the mark go back as a region.
    if (marked && marked->size > mark.head_size) {
        region_insert(reinterpret_cast<char *>(marked) + mark.head_size, marked->size - mark.head_size);
        marked->size = mark.head_size;
    }
    // The group list link is kept, since numbered groups may have been added after the mark.
    MemGroup *link = g->next;
    *g = mark.group;
    g->next = link;
    // Later pushes set the old head's prev to the new block, so the restored head must have it
    // cleared.
    if (g->freelist)
        g->freelist->prev = nullptr;
}
