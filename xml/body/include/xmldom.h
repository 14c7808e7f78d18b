// The XML line's DOM wrapper: a thin layer over the XML parser that hands out
// names, attributes and texts already converted from the parser's UTF-16 to
// multibyte text in a chosen code page.
//
// Start-up: xmlInitialize starts the parser library on first use (never at
// load); every user calls it once before parsing and xmlTerminate when done.
// Each library that carries this wrapper holds one start of the parser library
// while it has users, and the parser library counts the starts of all of them,
// so one library's last xmlTerminate never tears the parser down under another
// library of the process. After a library's own last xmlTerminate its
// xmlInitialize refuses for good.
//
// Safety: documents come from outside. No DTD or external entity is ever read
// (every external resource resolves to empty text), and a document that
// declares an entity with a replacement text is refused, so no entity can
// expand a small file into a huge text. A malformed document fails the parse;
// getErrorText tells why.
//
// Results are 1 for success and 0 for failure, as the callers expect. A parser
// and the nodes taken from it are used by one thread at a time, and every
// parser is destroyed before the user's last xmlTerminate.
#pragma once

#include "cstrbuf.h"

#include <memory>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
class DOMNodeList;
XERCES_CPP_NAMESPACE_END

// Counted start of the parser library, under a lock; 1, or 0 after this
// library's final termination or when the start throws.
int xmlInitialize();
// Drops one use; the last use stops this library's start of the parser
// library and marks it terminated. Extra calls do nothing.
void xmlTerminate();

// The code page that new node wrappers take (0: the configured ANSI code page).
int xmlCodePage();
void setXmlCodePage(int codePage);

// UTF-16 text (NULL reads as "") into the code page, characters that the code
// page lacks as its default character. 0, with out emptied, when the code page
// is unknown or the text does not fit a CStrBuf.
int wideToCodePage(int codePage, const char16_t *text, CStrBuf &out);

class CXmlNodeList;

// One DOM node (possibly none) and the code page of its texts, taken from
// xmlCodePage when the wrapper is made. Valid while its parser keeps the
// document. Every operation fails (0) on a null node.
class CXmlNode {
  public:
    CXmlNode();
    ~CXmlNode();
    CXmlNode(const CXmlNode &other) = default;
    CXmlNode &operator=(const CXmlNode &other) = default;

    bool isNull() const { return node_ == nullptr; }
    int codePage() const { return codePage_; }
    void setCodePage(int codePage) { codePage_ = codePage; }

    // 1 when the element has an attribute of that name; 0 for an empty name.
    int hasAttribute(const char *name) const;
    // The attribute's value in the node's code page; an absent attribute
    // gives "" and 1. With markLines, line-drawing characters of a non-blank
    // value become the byte 1 (corners, crossings, horizontal lines) or 2
    // (vertical lines), in place of the converted character, and the text
    // takes the node's code page.
    int getAttribute(const char *name, CStrBuf &out, int markLines = 0) const;
    // Descendant elements of that name ("*": all), in document order.
    int getElementsByTagName(const char *name, CXmlNodeList &out) const;
    int getChildNodes(CXmlNodeList &out) const;
    // The node's name ("#text", "#comment" for text and comment nodes).
    int getNodeName(CStrBuf &out) const;
    // The node's character data: the values of its text and CDATA section
    // children in order, however the document splits them; comments,
    // processing instructions and child elements are no part of it. "" (and
    // 1) when there is none.
    int getText(CStrBuf &out) const;
    // The same in the parser's UTF-16, for callers that check its length
    // before converting it.
    int getCharacterData(std::u16string &out) const;

    // For the wrapper's own classes.
    void attach(XERCES_CPP_NAMESPACE::DOMNode *node) { node_ = node; }
    XERCES_CPP_NAMESPACE::DOMNode *domNode() const { return node_; }

  private:
    XERCES_CPP_NAMESPACE::DOMNode *node_ = nullptr;
    int codePage_;
};

// A list of nodes: the children of a node, or the descendant elements of a
// node by name in document order; with a current index that starts at -1.
// The list walks the document itself: it keeps nothing in the document, so
// lists of any number of nodes cost nothing once dropped. Filling a node
// leaves the node's own code page as it is.
class CXmlNodeList {
  public:
    CXmlNodeList();
    ~CXmlNodeList();
    CXmlNodeList(const CXmlNodeList &other) = default;
    CXmlNodeList &operator=(const CXmlNodeList &other) = default;

    // The number of items, counted by walking them all: callers ask it once,
    // not per item.
    int length() const;
    bool isEmpty() const;
    // 0 when the list is null or the index is outside it; walks from the
    // first item.
    int item(int index, CXmlNode &out) const;
    // Advances the current index and fills the node with that item, a step
    // from the one before; 0 at the end.
    int next(CXmlNode &out);
    int codePage() const { return codePage_; }

    // For the wrapper's own classes: the children of a node, or its
    // descendant elements of that name ("*": all); null for no list.
    void attachChildren(XERCES_CPP_NAMESPACE::DOMNode *parent);
    void attachDescendants(XERCES_CPP_NAMESPACE::DOMNode *root, std::u16string name);

    // For tests: how often any list of the process was counted (length()).
    static unsigned long countings();

  private:
    // The item after node (the first for null); null at the end.
    XERCES_CPP_NAMESPACE::DOMNode *after(XERCES_CPP_NAMESPACE::DOMNode *node) const;

    XERCES_CPP_NAMESPACE::DOMNode *root_ = nullptr;
    bool children_ = false;
    std::u16string name_; // of descendants; "*" for all
    int codePage_;
    XERCES_CPP_NAMESPACE::DOMNode *last_ = nullptr; // the item at current_
    int current_ = -1;
};

// Parses one file into a document that it owns (validation scheme auto,
// namespaces off). A new parse releases the previous document, and with it
// every node and list taken from it.
class CXmlParser {
  public:
    CXmlParser();
    ~CXmlParser();
    CXmlParser(const CXmlParser &) = delete;
    CXmlParser &operator=(const CXmlParser &) = delete;

    // Remembers the path and parses the file; 1 when a document was produced.
    // 0 for a blank path, before xmlInitialize, for a file that cannot be read
    // and for a malformed document; no exception escapes.
    int parse(const char *path);
    // The document element; 0 when there is no document.
    int getRootElement(CXmlNode &out) const;
    // Empties the remembered path; the document stays.
    void forgetPath();
    // The children of the document element's child elements of this name
    // (plain ASCII; "" for none) are left out of the documents parsed from
    // now on, so a reader that needs only the rest does not hold a large
    // part in memory; the element stays, empty, and the whole file is still
    // read and checked.
    void setSkippedElement(const char *name);
    // Documents whose elements nest deeper than depth levels (the document
    // element is level 1) fail as soon as the scanner meets the first one
    // too deep, before the document grows with them; 0 (the default) sets no
    // bound.
    void setMaxDepth(int depth);
    // Whether the last parse failed on that bound.
    bool depthExceeded() const;
    const char *getPath() const { return path_.getText(); }
    // Why the last parse failed (in the ANSI code page), "" after a success:
    // the parser's message with line and column for a malformed document.
    const char *getErrorText() const { return error_.getText(); }

  private:
    struct Impl;
    // One parser for documents with a document type, one for those without;
    // impl_ is the one that made the current document.
    std::unique_ptr<Impl> parsers_[2];
    Impl *impl_ = nullptr;
    CStrBuf path_;
    CStrBuf error_;
    std::u16string skipped_;
    int maxDepth_ = 0;
    bool tooDeep_ = false;
};
