/*
 * Implements the chunked pointer list. add stores each item at index count_, first opening a new
 * chunk when every slot is full. findChunk maps an index to a chunk number and a slot through the
 * chunks_ vector. Chunks are also linked through next_ in numbering order, which getNext walks
 * with a cursor. Items are left alone except by deleteAll, freeAll and COwnerList's destructor;
 * removeAll frees only the chunks.
 */
#include "cchunklist.h"

#include "cstrbuf.h"
#include "textutil.h"

#include <cstdlib>
#include <new>

// A failed slot allocation leaves slots_ null, which valid() reports. A slot count of 0 still
// allocates one slot.
CChunk::CChunk(unsigned short number, unsigned short slots)
    : number_(number), slots_(new (std::nothrow) void *[slots ? slots : 1]) {}

CChunk::~CChunk() { delete[] slots_; }

// A slot count of 0 becomes 1, so findChunk never divides by zero.
CChunkList::CChunkList(unsigned short slotsPerChunk) : slotsPerChunk_(slotsPerChunk ? slotsPerChunk : 1) {}

CChunkList::~CChunkList() { removeAll(); }

// Forgets the chunks without deleting them; removeAll calls it only after deleting them.
void CChunkList::reset() {
    count_ = 0;
    chunkCount_ = 0;
    first_ = nullptr;
    chunks_.clear();
}

void CChunkList::removeAll() {
    CChunk *chunk = first_;
    while (chunk) {
        CChunk *next = chunk->next_;
        delete chunk;
        chunk = next;
    }
    reset();
}

int CChunkList::addChunk() {
    // Chunk numbers and counts are 16-bit.
    if (chunkCount_ == 0xFFFF)
        return 0;
    CChunk *chunk = new (std::nothrow) CChunk(chunkCount_, slotsPerChunk_);
    if (!chunk)
        return 0;
    if (!chunk->valid()) {
        delete chunk;
        return 0;
    }
    // If push_back throws, the new chunk is deleted and the list stays as it was.
    try {
        chunks_.push_back(chunk);
    } catch (...) {
        delete chunk;
        return 0;
    }
    // Links the new chunk behind the previous one, so next_ order matches chunk numbers.
    if (chunks_.size() == 1)
        first_ = chunk;
    else
        chunks_[chunks_.size() - 2]->next_ = chunk;
    ++chunkCount_;
    return 1;
}

// With 32 slots per chunk, index 70 gives chunk 2, slot 6. The index is not checked against
// count_; a chunk number past chunks_ gives null.
CChunk *CChunkList::findChunk(unsigned short index, unsigned short *slot) const {
    unsigned short number = index / slotsPerChunk_;
    if (slot)
        *slot = index % slotsPerChunk_;
    return number < chunks_.size() ? chunks_[number] : nullptr;
}

int CChunkList::add(void *item) {
    if (count_ >= kMaxItems)
        return 0; // the 65,536th item would not fit the 16-bit count
    // With 2 chunks of 32 slots and count 64, every slot is full, so a third chunk is added before
    // storing at index 64.
    if (static_cast<unsigned int>(count_) == static_cast<unsigned int>(chunkCount_) * slotsPerChunk_ &&
        !addChunk())
        return 0;
    unsigned short slot = 0;
    CChunk *chunk = findChunk(count_, &slot);
    if (!chunk)
        return 0;
    chunk->slots_[slot] = item;
    ++count_;
    return 1;
}

void *CChunkList::getAt(unsigned short index) const {
    void **slot = getSlotAt(index);
    return slot ? *slot : nullptr;
}

void **CChunkList::getSlotAt(unsigned short index) const {
    if (index >= count_)
        return nullptr;
    unsigned short slot = 0;
    CChunk *chunk = findChunk(index, &slot);
    return chunk ? &chunk->slots_[slot] : nullptr;
}

int CChunkList::getAtChecked(unsigned short index, void **item) const {
    void **slot = getSlotAt(index);
    if (!slot)
        return 0;
    if (item)
        *item = *slot;
    return 1;
}

int CChunkList::swap(unsigned short a, unsigned short b) {
    void **slotA = getSlotAt(a);
    void **slotB = getSlotAt(b);
    if (!slotA || !slotB)
        return 0;
    void *item = *slotA;
    *slotA = *slotB;
    *slotB = item;
    return 1;
}

// An empty list answers 1. The slot is cleared but the item is not freed, and no chunk is
// released.
int CChunkList::removeLast() {
    if (count_ == 0)
        return 1;
    void **slot = getSlotAt(count_ - 1);
    if (!slot)
        return 0;
    *slot = nullptr;
    --count_;
    return 1;
}

// The cursor's position is rebuilt as chunk number times slots per chunk plus slot, and iteration
// stops at count_. With 4 slots per chunk and count 6, chunk 1 slot 2 gives index 6 and answers 0.
int CChunkList::getNext(CChunkCursor &cursor, void **item) const {
    if (!cursor.chunk) {
        cursor.chunk = first_;
        cursor.slot = 0;
    }
    while (cursor.chunk) {
        unsigned int index = static_cast<unsigned int>(cursor.chunk->number_) * slotsPerChunk_ + cursor.slot;
        if (index >= count_)
            return 0;
        if (cursor.slot < slotsPerChunk_) {
            if (item)
                *item = cursor.chunk->slots_[cursor.slot];
            ++cursor.slot;
            return 1;
        }
        cursor.chunk = cursor.chunk->next_;
        cursor.slot = 0;
        if (!cursor.chunk)
            break;
    }
    return 0;
}

int CChunkList::iterate(CChunkCursor &cursor, void **item) const { return getNext(cursor, item); }

// Every item must derive from CListItem, since each one is deleted through that base's virtual
// destructor.
void CChunkList::deleteAll() {
    CChunkCursor cursor;
    void *item = nullptr;
    while (getNext(cursor, &item))
        delete static_cast<CListItem *>(item);
    removeAll();
}

void CChunkList::freeAll() {
    CChunkCursor cursor;
    void *item = nullptr;
    while (getNext(cursor, &item))
        std::free(item);
    removeAll();
}

// If assign or add fails, the new string is deleted and the list is unchanged.
int CChunkList::addString(const char *text) {
    CStrBuf *string = new (std::nothrow) CStrBuf(static_cast<unsigned short>(32));
    if (!string)
        return 0;
    if (!string->assign(text) || !add(static_cast<CListItem *>(string))) {
        delete string;
        return 0;
    }
    return 1;
}

// A linear scan using the locale-aware strCompare, so the first match wins.
int CChunkList::indexOfString(const char *text) const {
    for (unsigned short i = 0; i < count_; ++i) {
        auto *string = static_cast<CStrBuf *>(static_cast<CListItem *>(getAt(i)));
        if (string && strCompare(string->getText(), text) == 0)
            return i;
    }
    return -1;
}

bool CChunkList::containsString(const char *text) const { return indexOfString(text) >= 0; }

COwnerList::~COwnerList() { deleteAll(); }
