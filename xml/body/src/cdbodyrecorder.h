// CDBodyRecorder: the first pass over a report body. Fed by the streaming
// parse, it finds the body as the walk takes it (the first "body" element
// below the root, else the root when that is one) and records the items of
// its walk levels on a CDBodyTape, reading each node as the DOM wrapper
// would: names, attributes and texts in the layout's code page, the text of
// an "e" all of its character data (text and CDATA sections, however the
// document splits them). It also records, per sort group, whether a
// "pagebreak" is among its children, which the walk needs to know before it
// walks them; the part of the tape before the outermost group still open is
// final (and the whole of it, once the root is known not to be the body).
#pragma once

#include "cdbodytape.h"
#include "xmlstream.h"

#include <set>
#include <string>
#include <vector>

class CDBodyRecorder : public CXmlStreamHandler {
  public:
    // An "e" text longer than cellLimit bytes is recorded as too long.
    // flagged: the numbers of the sort groups whose page-break flag is
    // needed (nullptr: every group's). Only such a group keeps the walk
    // from reading past its item until it ends.
    CDBodyRecorder(CDBodyTape &tape, int codePage, size_t cellLimit, const std::set<int> *flagged = nullptr);

    bool bodyFound() const { return bodyDepth_ > 0; }
    // Thrown out of the parse when the tape cannot be written.
    struct TapeFailed {};

    void startElement(const char16_t *name, const CXmlAttributes &attributes) override;
    void endElement() override;
    void text(const char16_t *chars, size_t length, bool continued) override;
    void cdata(const char16_t *chars, size_t length) override;
    void comment(const char16_t *text) override;
    void processingInstruction(const char16_t *target, const char16_t *data) override;

  private:
    // What the node at each depth below the body is to the walk.
    enum class Frame : uint8_t { Level, Row, Elem, Skip };
    struct Open {
        explicit Open(Frame f) : frame(f) {}
        Frame frame;
        // Level of a sort group: where its item is and its page-break flag
        // goes, and whether a page break was among its children so far.
        bool group = false, flagged = false;
        uint64_t itemAt = 0, factAt = 0;
        bool pageBreak = false;
        // Elem: the pv.
        std::string pv;
    };

    void startBody();
    void startInLevel(const char16_t *name, const CXmlAttributes &attributes);
    void startRow(const std::string &layout, const std::string &rc, const std::string &sv);
    uint64_t putGroup(const std::string &id, bool ok, const std::string &value);
    void putUnknown(const char16_t *name);
    void endFrame();
    // A CDATA section outside an "e" or a comment (a processing instruction
    // counts as one) at the current depth.
    void otherNode(const char16_t *name);
    void skipNode();
    void flushSkips();
    void startCapture();
    void capture(const char16_t *chars, size_t length);
    void endCapture();
    void putElem(CDBodyTape::TextState state, const std::string &value, const std::string &pv);
    // An "e" text into value_: its state.
    CDBodyTape::TextState convertText(const char16_t *text, size_t length);
    bool converts(const char16_t *text, std::string &out) const;
    // An attribute's text into out; false when it does not convert.
    bool attribute(const CXmlAttributes &attributes, const char16_t *name, std::string &out) const;
    void check();
    // The tape before the outermost open sort group is final.
    void updateFinalLimit();

    CDBodyTape &tape_;
    CXmlTextConverter converter_;
    size_t cellLimit_;
    const std::set<int> *flagged_;

    int depth_ = 0;     // of the element being read, the root 1
    int bodyDepth_ = 0; // 0 until a body is found
    bool bodyFromRoot_ = false;
    bool bodyDone_ = false;
    std::vector<Open> open_;  // one per element from the body down
    uint64_t skips_ = 0;      // Skip nodes not yet written
    std::u16string captured_; // the open "e"'s character data so far
    bool capturedTooLong_ = false;
    std::string scratch_;
    std::string value_;    // an "e"'s text, kept for its memory
    std::string attrs_[3]; // attribute texts of the element being read, kept for their memory
};
