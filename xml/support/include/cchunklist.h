// CChunkList: a list of untyped pointers kept in a chain of fixed-size chunks.
// Counts are 16-bit: the list holds at most 65535 items and refuses more. It
// owns its chunks, not its items, unless deleteAll or freeAll is called;
// COwnerList deletes its items when destroyed.
#pragma once

#include "clistitem.h"

#include <vector>

class CChunk {
  public:
    CChunk(unsigned short number, unsigned short slots);
    virtual ~CChunk(); // frees the slot array, not the items

    bool valid() const { return slots_ != nullptr; }

    unsigned short number_;
    void **slots_;
    CChunk *next_ = nullptr;
};

// A position of getNext: start with {nullptr, 0}.
struct CChunkCursor {
    CChunk *chunk = nullptr;
    unsigned short slot = 0;
};

class CChunkList {
  public:
    static constexpr unsigned int kMaxItems = 0xFFFF;

    explicit CChunkList(unsigned short slotsPerChunk);
    CChunkList(const CChunkList &) = delete;
    CChunkList &operator=(const CChunkList &) = delete;
    virtual ~CChunkList(); // deletes the chunks, not the items

    unsigned short count() const { return count_; }
    unsigned short chunkCount() const { return chunkCount_; }
    unsigned short slotsPerChunk() const { return slotsPerChunk_; }

    void reset();
    void removeAll();
    int addChunk();
    CChunk *findChunk(unsigned short index, unsigned short *slot) const;
    int add(void *item);
    // The index must be below count(); another index gives NULL.
    void *getAt(unsigned short index) const;
    void **getSlotAt(unsigned short index) const;
    int getAtChecked(unsigned short index, void **item) const;
    int swap(unsigned short a, unsigned short b);
    int removeLast();
    int getNext(CChunkCursor &cursor, void **item) const;
    int iterate(CChunkCursor &cursor, void **item) const;

    // Items derived from CListItem (CStrBuf among them): deleted through
    // their virtual destructor.
    void deleteAll();
    // Items allocated with malloc (plain records): freed without a destructor.
    void freeAll();

    // Lists of CStrBuf items.
    int addString(const char *text);
    int indexOfString(const char *text) const;
    bool containsString(const char *text) const;

  private:
    unsigned short count_ = 0;
    unsigned short chunkCount_ = 0;
    unsigned short slotsPerChunk_;
    CChunk *first_ = nullptr;
    // The chunks by number, so that an index finds its chunk in one step.
    std::vector<CChunk *> chunks_;

  public:
    // Takes the item at index out of the list, the order of the others kept,
    // and answers it (NULL when index is not below the count).
    void *removeAt(unsigned short index);
    // removeAt, then deletes the item through its virtual destructor
    // (CListItem); 1 when an item was removed.
    int deleteAt(unsigned short index);
};

class COwnerList : public CChunkList {
  public:
    using CChunkList::CChunkList;
    ~COwnerList() override;
};
