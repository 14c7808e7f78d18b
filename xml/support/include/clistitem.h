// The base of objects kept in a CChunkList that CChunkList::deleteAll (and
// COwnerList) delete through their virtual destructor. It adds nothing but
// the virtual destructor, so a derived class keeps its members in order.
#pragma once

class CListItem {
  public:
    virtual ~CListItem() = default;
};
