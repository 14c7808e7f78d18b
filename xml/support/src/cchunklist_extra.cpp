// CChunkList::removeAt and deleteAt: the row store drops one table from its
// index-parallel lists.
#include "cchunklist.h"

void *CChunkList::removeAt(unsigned short index) {
    if (index >= count_)
        return nullptr;
    // Move the item to the end, keeping the others' order, then drop the
    // last slot.
    for (unsigned short i = index; i + 1 < count_; ++i)
        swap(i, static_cast<unsigned short>(i + 1));
    void *item = getAt(static_cast<unsigned short>(count_ - 1));
    removeLast();
    return item;
}

int CChunkList::deleteAt(unsigned short index) {
    if (index >= count_)
        return 0;
    delete static_cast<CListItem *>(removeAt(index));
    return 1;
}
