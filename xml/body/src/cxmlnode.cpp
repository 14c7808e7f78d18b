// CXmlNode: a DOM node whose names, attributes and texts come out in the
// wrapper's code page.
#include "qkwin/codepage.h"
#include "textutil.h"
#include "xmldom.h"

#include <string>
#include <xercesc/dom/DOM.hpp>

using XERCES_CPP_NAMESPACE::DOMElement;
using XERCES_CPP_NAMESPACE::DOMNode;

namespace {

// A name given by the caller, as the parser's UTF-16; false when it is empty
// or does not convert.
bool toDomName(int codePage, const char *name, std::u16string &out) {
    if (name == nullptr || *name == '\0')
        return false;
    bool ok = true;
    out = qk::toWide(static_cast<UINT>(codePage), name, false, &ok);
    return ok && !out.empty();
}

// The byte that marks a line-drawing character: 1 for corners, crossings and
// horizontal lines, 2 for vertical lines; 0 for any other character.
char lineMark(char16_t c) {
    switch (c) {
    case 0x0080:
    case 0x0081:
    case 0x0082:
    case 0x0083:
    case 0x0084:
    case 0x0087:
    case 0x0088:
    case 0x008A:
    case 0x2500:
    case 0x250C:
    case 0x2510:
    case 0x2514:
    case 0x2518:
    case 0x252C:
    case 0x2534:
    case 0x253C:
        return 1;
    case 0x0085:
    case 0x0086:
    case 0x0089:
    case 0x2502:
    case 0x251C:
    case 0x2524:
        return 2;
    default:
        return 0;
    }
}

} // namespace

CXmlNode::CXmlNode() : codePage_(xmlCodePage()) {}

CXmlNode::~CXmlNode() = default; // the document owns its nodes

int CXmlNode::hasAttribute(const char *name) const {
    std::u16string wideName;
    if (node_ == nullptr || node_->getNodeType() != DOMNode::ELEMENT_NODE ||
        !toDomName(codePage_, name, wideName))
        return 0;
    try {
        return static_cast<DOMElement *>(node_)->getAttributeNode(wideName.c_str()) != nullptr ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CXmlNode::getAttribute(const char *name, CStrBuf &out, int markLines) const {
    out.zero();
    std::u16string wideName;
    if (node_ == nullptr || !toDomName(codePage_, name, wideName))
        return 0;
    const char16_t *value = u"";
    try {
        if (node_->getNodeType() == DOMNode::ELEMENT_NODE) {
            const auto *attribute = static_cast<DOMElement *>(node_)->getAttributeNode(wideName.c_str());
            if (attribute != nullptr && attribute->getValue() != nullptr)
                value = attribute->getValue();
        }
    } catch (...) {
        return 0;
    }
    if (!wideToCodePage(codePage_, value, out))
        return 0;
    if (!markLines || isBlank(out.getText()))
        return 1;
    out.setCodePage(codePage_);
    // The text is converted again piece by piece between the line-drawing
    // characters, each of which becomes its mark. Positions in the value are
    // not those of the converted text: a character outside the Basic
    // Multilingual Plane is two UTF-16 units and becomes one or two
    // characters depending on the code page.
    std::string marked;
    bool anyMark = false;
    const char16_t *run = value;
    for (const char16_t *p = value;; ++p) {
        char mark = *p != u'\0' ? lineMark(*p) : 0;
        if (*p != u'\0' && mark == 0)
            continue;
        if (p > run) {
            CStrBuf piece;
            if (!wideToCodePage(codePage_, std::u16string(run, p).c_str(), piece))
                return 0;
            marked += piece.getText();
        }
        if (*p == u'\0')
            break;
        marked += mark;
        anyMark = true;
        run = p + 1;
    }
    if (anyMark && !out.assign(marked.c_str())) {
        out.zero();
        return 0;
    }
    return 1;
}

int CXmlNode::getElementsByTagName(const char *name, CXmlNodeList &out) const {
    out.attachDescendants(nullptr, u"");
    std::u16string wideName;
    if (node_ == nullptr || !toDomName(codePage_, name, wideName))
        return 0;
    if (node_->getNodeType() != DOMNode::ELEMENT_NODE && node_->getNodeType() != DOMNode::DOCUMENT_NODE)
        return 0;
    out.attachDescendants(node_, std::move(wideName));
    return 1;
}

int CXmlNode::getChildNodes(CXmlNodeList &out) const {
    out.attachChildren(node_);
    return node_ != nullptr ? 1 : 0;
}

int CXmlNode::getNodeName(CStrBuf &out) const {
    out.zero();
    if (node_ == nullptr)
        return 0;
    return wideToCodePage(codePage_, node_->getNodeName(), out);
}

int CXmlNode::getCharacterData(std::u16string &out) const {
    out.clear();
    if (node_ == nullptr)
        return 0;
    try {
        for (DOMNode *child = node_->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            DOMNode::NodeType type = child->getNodeType();
            if ((type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) &&
                child->getNodeValue() != nullptr)
                out += child->getNodeValue();
        }
        return 1;
    } catch (...) {
        out.clear();
        return 0;
    }
}

int CXmlNode::getText(CStrBuf &out) const {
    out.zero();
    std::u16string text;
    if (!getCharacterData(text))
        return 0;
    return wideToCodePage(codePage_, text.c_str(), out);
}
