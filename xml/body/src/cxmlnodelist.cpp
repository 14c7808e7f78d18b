// CXmlNodeList: a DOM node list walked by index or with a current position.
#include "xmldom.h"

#include <atomic>

#include <xercesc/dom/DOM.hpp>

using XERCES_CPP_NAMESPACE::DOMNode;
using XERCES_CPP_NAMESPACE::DOMNodeList;

CXmlNodeList::CXmlNodeList() : codePage_(xmlCodePage()) {}

CXmlNodeList::~CXmlNodeList() = default; // the document owns its lists

namespace {
std::atomic<unsigned long> gCountings{0};
} // namespace

unsigned long CXmlNodeList::countings() { return gCountings.load(std::memory_order_relaxed); }

void CXmlNodeList::attach(DOMNodeList *list, DOMNode *parent) {
    list_ = list;
    parent_ = list != nullptr ? parent : nullptr;
    last_ = nullptr;
    current_ = -1;
    ended_ = false;
}

int CXmlNodeList::length() const {
    if (list_ == nullptr)
        return 0;
    gCountings.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(list_->getLength());
}

int CXmlNodeList::item(int index, CXmlNode &out) const {
    DOMNode *node = nullptr;
    if (list_ != nullptr && index >= 0)
        node = list_->item(static_cast<XMLSize_t>(index));
    out.attach(node);
    return node != nullptr ? 1 : 0;
}

// A list of descendants remembers the last item asked, so the next one is a
// step away; a list of children is followed from sibling to sibling, as it
// finds an item by index from its first child. Counting the list here would
// walk it whole at every step.
int CXmlNodeList::next(CXmlNode &out) {
    if (list_ == nullptr)
        return 0;
    DOMNode *node = nullptr;
    if (!ended_) {
        if (parent_ != nullptr)
            node = current_ < 0 ? parent_->getFirstChild() : last_->getNextSibling();
        else
            node = list_->item(static_cast<XMLSize_t>(current_ + 1));
        ++current_; // at the end: the length
        last_ = node;
        ended_ = node == nullptr;
    }
    out.attach(node);
    return node != nullptr ? 1 : 0;
}
