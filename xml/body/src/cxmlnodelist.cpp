// CXmlNodeList: a DOM node list walked by index or with a current position.
#include "xmldom.h"

#include <xercesc/dom/DOM.hpp>

using XERCES_CPP_NAMESPACE::DOMNode;
using XERCES_CPP_NAMESPACE::DOMNodeList;

CXmlNodeList::CXmlNodeList() : codePage_(xmlCodePage()) {}

CXmlNodeList::~CXmlNodeList() = default; // the document owns its lists

void CXmlNodeList::attach(DOMNodeList *list) {
    list_ = list;
    current_ = -1;
}

int CXmlNodeList::length() const { return list_ != nullptr ? static_cast<int>(list_->getLength()) : 0; }

int CXmlNodeList::item(int index, CXmlNode &out) const {
    DOMNode *node = nullptr;
    if (list_ != nullptr && index >= 0)
        node = list_->item(static_cast<XMLSize_t>(index));
    out.attach(node);
    return node != nullptr ? 1 : 0;
}

int CXmlNodeList::next(CXmlNode &out) {
    if (list_ == nullptr)
        return 0;
    if (current_ < length())
        ++current_;
    return item(current_, out);
}
