// CXmlNodeList: the children of a node or its descendant elements by name,
// walked in document order through the nodes' own links. The parser's own
// lists of descendants are not used: the document keeps every one made until
// it is released and looks each new one up among them.
#include "xmldom.h"

#include <atomic>
#include <xercesc/dom/DOM.hpp>

using XERCES_CPP_NAMESPACE::DOMNode;

namespace {
std::atomic<unsigned long> gCountings{0};
} // namespace

CXmlNodeList::CXmlNodeList() : codePage_(xmlCodePage()) {}

CXmlNodeList::~CXmlNodeList() = default; // the document owns its nodes

unsigned long CXmlNodeList::countings() { return gCountings.load(std::memory_order_relaxed); }

void CXmlNodeList::attachChildren(DOMNode *parent) {
    root_ = parent;
    children_ = true;
    name_.clear();
    last_ = nullptr;
    current_ = -1;
}

void CXmlNodeList::attachDescendants(DOMNode *root, std::u16string name) {
    root_ = root;
    children_ = false;
    name_ = std::move(name);
    last_ = nullptr;
    current_ = -1;
}

DOMNode *CXmlNodeList::after(DOMNode *node) const {
    if (root_ == nullptr)
        return nullptr;
    if (children_)
        return node == nullptr ? root_->getFirstChild() : node->getNextSibling();
    // The next element of that name in document order below the root.
    const bool all = name_ == u"*";
    DOMNode *at = node == nullptr ? root_ : node;
    for (;;) {
        if (at->getFirstChild() != nullptr) {
            at = at->getFirstChild();
        } else {
            while (at != root_ && at->getNextSibling() == nullptr)
                at = at->getParentNode();
            if (at == root_)
                return nullptr;
            at = at->getNextSibling();
        }
        if (at->getNodeType() == DOMNode::ELEMENT_NODE && (all || name_ == at->getNodeName()))
            return at;
    }
}

int CXmlNodeList::length() const {
    if (root_ == nullptr)
        return 0;
    gCountings.fetch_add(1, std::memory_order_relaxed);
    int n = 0;
    for (DOMNode *node = after(nullptr); node != nullptr; node = after(node))
        ++n;
    return n;
}

bool CXmlNodeList::isEmpty() const { return after(nullptr) == nullptr; }

int CXmlNodeList::item(int index, CXmlNode &out) const {
    DOMNode *node = nullptr;
    if (index >= 0) {
        node = after(nullptr);
        for (int i = 0; i < index && node != nullptr; ++i)
            node = after(node);
    }
    out.attach(node);
    return node != nullptr ? 1 : 0;
}

int CXmlNodeList::next(CXmlNode &out) {
    if (root_ == nullptr)
        return 0;
    DOMNode *node = nullptr;
    if (current_ < 0 || last_ != nullptr) {
        node = after(last_);
        ++current_; // at the end: the length
        last_ = node;
    }
    out.attach(node);
    return node != nullptr ? 1 : 0;
}
