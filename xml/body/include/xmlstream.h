// The XML line's streaming parse: one file read from start to end in one pass
// of the SAX2 reader, with the same safety as the DOM wrapper (xmldom.h): no
// DTD or external entity is read, a document that declares an entity with a
// replacement text is refused, a malformed document fails with the same
// text as there. Memory stays bounded by the largest single node, whatever
// the document's size, unless it has a document type declaration: the parser
// that applies one keeps a list of each open element's children.
//
// The handler sees the nodes of the root element as the DOM wrapper would
// build them: elements with their attributes (an empty element ends at
// once), text nodes (characters, references and ignorable whitespace that
// follow each other form one node, in pieces), each CDATA section, comment
// and processing instruction. Nothing outside the root element is reported.
#pragma once

#include "cstrbuf.h"

#include <cstddef>
#include <memory>
#include <string>

// The attributes of one element, for the duration of its startElement.
class CXmlAttributes {
  public:
    virtual ~CXmlAttributes() = default;
    // The value of the attribute of that name, or null when it is absent.
    virtual const char16_t *value(const char16_t *name) const = 0;
    // The values of n names at once (null for those absent).
    virtual void values(const char16_t *const *names, const char16_t **out, size_t n) const {
        for (size_t i = 0; i < n; ++i)
            out[i] = value(names[i]);
    }
};

class CXmlStreamHandler {
  public:
    virtual ~CXmlStreamHandler() = default;
    virtual void startElement(const char16_t *name, const CXmlAttributes &attributes) = 0;
    virtual void endElement() = 0;
    // A piece of a text node: continued when it follows another piece of the
    // same node.
    virtual void text(const char16_t *chars, size_t length, bool continued) = 0;
    virtual void cdata(const char16_t *chars, size_t length) = 0;
    virtual void comment(const char16_t *text) = 0;
    virtual void processingInstruction(const char16_t *target, const char16_t *data) = 0;
};

class CXmlStream {
  public:
    CXmlStream();
    ~CXmlStream();
    CXmlStream(const CXmlStream &) = delete;
    CXmlStream &operator=(const CXmlStream &) = delete;

    // Reads the file through handler; 1 when the whole document is well
    // formed and has a root element. 0 as CXmlParser::parse fails, and when
    // the handler throws (the parse stops there). The handler may have seen
    // nodes of a document that fails later.
    int parse(const char *path, CXmlStreamHandler &handler);
    // Why the last parse failed, as CXmlParser::getErrorText.
    const char *getErrorText() const { return error_.getText(); }

  private:
    // Readers for documents with a document type declaration and without.
    struct Reader;
    std::unique_ptr<Reader> readers_[2];
    CStrBuf error_;
};

// UTF-16 text into a code page, with the code page resolved once (the ANSI
// code page included): the conversion of wideToCodePage (xmldom.h) for a
// text of known length, for callers that convert many texts.
class CXmlTextConverter {
  public:
    explicit CXmlTextConverter(int codePage);
    // false, with out emptied, when the code page is unknown or the text does
    // not fit a CStrBuf.
    bool convert(const char16_t *text, size_t length, std::string &out) const;
    // The same for a text of up to maxBytes bytes.
    bool convert(const char16_t *text, size_t length, std::string &out, size_t maxBytes) const;

  private:
    unsigned cp_ = 0;
    bool known_ = false;
    bool asciiSame_ = false; // ASCII maps to the same bytes
};
