#include "cdbodyrecorder.h"

#include "bdapi.h"

#include <cstdlib>
#include <cstring>

namespace {

bool same(const char16_t *a, const char16_t *b) {
    return std::char_traits<char16_t>::compare(a, b, std::char_traits<char16_t>::length(b) + 1) == 0;
}

// Text buffers that grew past this for one long text are given back after it.
constexpr size_t kKeptText = 1 << 20;

} // namespace

CDBodyRecorder::CDBodyRecorder(CDBodyTape &tape, int codePage, size_t cellLimit, const std::set<int> *flagged)
    : tape_(tape), converter_(codePage), cellLimit_(cellLimit), flagged_(flagged) {
    // Nothing is final while no body is known for good.
    tape_.setFinalLimit(0);
}

bool CDBodyRecorder::converts(const char16_t *text, std::string &out) const {
    return converter_.convert(text, std::char_traits<char16_t>::length(text), out);
}

// As the DOM wrapper reads an attribute: absent is "", a value that does not
// convert is "" too (and not ok).
bool CDBodyRecorder::attribute(const CXmlAttributes &attributes, const char16_t *name,
                               std::string &out) const {
    out.clear();
    const char16_t *value = attributes.value(name);
    return value == nullptr || converts(value, out);
}

void CDBodyRecorder::check() {
    if (tape_.failed())
        throw TapeFailed();
}

void CDBodyRecorder::updateFinalLimit() {
    uint64_t limit = CDBodyTape::kAll;
    if (bodyFromRoot_) {
        limit = 0; // a "body" below the root may still replace it
    } else {
        for (const Open &open : open_)
            if (open.flagged) {
                limit = open.itemAt;
                break;
            }
    }
    tape_.setFinalLimit(limit);
}

void CDBodyRecorder::flushSkips() {
    if (skips_ == 0)
        return;
    tape_.putTag(CDBodyTape::kSkip);
    tape_.putCount(skips_);
    skips_ = 0;
}

void CDBodyRecorder::skipNode() { ++skips_; }

void CDBodyRecorder::startBody() {
    tape_.clear();
    check();
    open_.clear();
    skips_ = 0;
    bodyDepth_ = depth_;
    open_.push_back(Open(Frame::Level));
    updateFinalLimit();
}

void CDBodyRecorder::startElement(const char16_t *name, const CXmlAttributes &attributes) {
    ++depth_;
    if (!bodyDone_ && same(name, u"body")) {
        // The root tentatively; the first "body" below it for good.
        if (depth_ == 1 || bodyDepth_ == 0 || bodyFromRoot_) {
            bodyFromRoot_ = depth_ == 1;
            startBody();
            return;
        }
    }
    if (open_.empty())
        return;
    Open &top = open_.back();
    switch (top.frame) {
    case Frame::Level:
        startInLevel(name, attributes);
        return;
    case Frame::Row:
        if (same(name, u"e")) {
            Open e(Frame::Elem);
            attribute(attributes, u"pv", e.pv);
            open_.push_back(std::move(e));
            startCapture();
            return;
        }
        if (!converts(name, scratch_))
            tape_.putTag(CDBodyTape::kBadName);
        break;
    case Frame::Elem:
    case Frame::Skip:
        break;
    }
    open_.push_back(Open(Frame::Skip));
}

void CDBodyRecorder::startInLevel(const char16_t *name, const CXmlAttributes &attributes) {
    Open &level = open_.back();
    if (same(name, u"sortgroup")) {
        flushSkips();
        std::string &id = attrs_[0], &value = attrs_[1];
        attribute(attributes, u"id", id);
        bool ok = attribute(attributes, u"groupvalue", value);
        Open group(Frame::Level);
        group.group = true;
        // The walk reads the group's number as atoi does.
        group.flagged = flagged_ == nullptr || flagged_->count(std::atoi(id.c_str())) != 0;
        group.itemAt = tape_.position();
        group.factAt = putGroup(id, ok, value);
        bool flagged = group.flagged;
        open_.push_back(std::move(group));
        if (flagged)
            updateFinalLimit();
        return;
    }
    if (same(name, u"row")) {
        static const char16_t *const kNames[] = {u"layout", u"rc", u"sv"};
        const char16_t *values[3];
        attributes.values(kNames, values, 3);
        for (int i = 0; i < 3; ++i) {
            attrs_[i].clear();
            if (values[i] != nullptr)
                converts(values[i], attrs_[i]);
        }
        startRow(attrs_[0], attrs_[1], attrs_[2]);
        open_.push_back(Open(Frame::Row));
        return;
    }
    if (same(name, u"pagebreak") || same(name, u"emptyline")) {
        if (level.group && same(name, u"pagebreak"))
            level.pageBreak = true;
        skipNode();
    } else {
        putUnknown(name);
    }
    open_.push_back(Open(Frame::Skip));
}

// A sort group's item; where its page-break flag is.
uint64_t CDBodyRecorder::putGroup(const std::string &id, bool ok, const std::string &value) {
    flushSkips();
    tape_.putTag(CDBodyTape::kGroup);
    uint64_t flag = tape_.position();
    tape_.putFlag(false);
    tape_.putText(id);
    tape_.putFlag(ok);
    tape_.putText(value);
    return flag;
}

void CDBodyRecorder::putUnknown(const char16_t *name) {
    flushSkips();
    bool ok = converts(name, scratch_);
    tape_.putTag(CDBodyTape::kUnknown);
    tape_.putFlag(ok);
    tape_.putText(ok ? scratch_ : std::string());
}

void CDBodyRecorder::startRow(const std::string &layout, const std::string &rc, const std::string &sv) {
    flushSkips();
    tape_.putTag(CDBodyTape::kRow);
    tape_.putText(layout);
    tape_.putText(rc);
    tape_.putText(sv);
}

void CDBodyRecorder::endElement() {
    if (!open_.empty() && !bodyDone_)
        endFrame();
    --depth_;
}

void CDBodyRecorder::endFrame() {
    if (open_.back().frame == Frame::Elem)
        endCapture();
    // What the frame's end needs of it, before it goes.
    const Open &ending = open_.back();
    Frame frame = ending.frame;
    bool flagged = ending.flagged, pageBreak = ending.pageBreak;
    uint64_t factAt = ending.factAt;
    open_.pop_back();
    switch (frame) {
    case Frame::Level:
        flushSkips();
        tape_.putTag(CDBodyTape::kEnd);
        if (flagged && pageBreak)
            tape_.patch(factAt, 1);
        if (open_.empty())
            bodyDone_ = true;
        else if (flagged)
            updateFinalLimit();
        break;
    case Frame::Row:
        tape_.putTag(CDBodyTape::kRowEnd);
        break;
    case Frame::Elem:
    case Frame::Skip:
        break;
    }
    check();
}

void CDBodyRecorder::putElem(CDBodyTape::TextState state, const std::string &value, const std::string &pv) {
    tape_.putTag(CDBodyTape::kElem);
    tape_.putByte(state);
    tape_.putText(state == CDBodyTape::kTextOk ? value : std::string());
    tape_.putText(pv);
}

// A text is too long when it has more units than a value may have bytes, or
// converts to more bytes.
CDBodyTape::TextState CDBodyRecorder::convertText(const char16_t *text, size_t length) {
    if (length > cellLimit_)
        return CDBodyTape::kTextTooLong;
    if (!converter_.convert(text, length, value_, SIZE_MAX))
        return CDBodyTape::kTextFailed;
    return value_.size() > cellLimit_ ? CDBodyTape::kTextTooLong : CDBodyTape::kTextOk;
}

void CDBodyRecorder::startCapture() {
    captured_.clear();
    capturedTooLong_ = false;
}

// A piece of the open "e"'s character data.
void CDBodyRecorder::capture(const char16_t *chars, size_t length) {
    if (capturedTooLong_)
        return;
    if (captured_.size() + length > cellLimit_) {
        capturedTooLong_ = true;
        std::u16string().swap(captured_);
        return;
    }
    captured_.append(chars, length);
}

void CDBodyRecorder::endCapture() {
    CDBodyTape::TextState state =
        capturedTooLong_ ? CDBodyTape::kTextTooLong : convertText(captured_.data(), captured_.size());
    captured_.clear();
    capturedTooLong_ = false;
    putElem(state, value_, open_.back().pv);
    // The memory of a long text is not kept for the short ones after it.
    if (captured_.capacity() > kKeptText) {
        std::u16string().swap(captured_);
        std::string().swap(value_);
    }
}

void CDBodyRecorder::text(const char16_t *chars, size_t length, bool continued) {
    if (open_.empty() || bodyDone_)
        return;
    switch (open_.back().frame) {
    case Frame::Level:
        if (!continued)
            skipNode();
        return;
    case Frame::Elem:
        capture(chars, length);
        return;
    case Frame::Row:
    case Frame::Skip:
        return;
    }
}

void CDBodyRecorder::cdata(const char16_t *chars, size_t length) {
    if (!open_.empty() && !bodyDone_ && open_.back().frame == Frame::Elem)
        capture(chars, length); // part of the "e"'s character data
    else
        otherNode(u"#cdata-section");
}

void CDBodyRecorder::comment(const char16_t *) { otherNode(u"#comment"); }

// No element, whatever its target, and no report data: passed over wherever
// it stands, as a comment is.
void CDBodyRecorder::processingInstruction(const char16_t *, const char16_t *) { otherNode(u"#comment"); }

// A CDATA section outside an "e", or a comment, by its node name.
void CDBodyRecorder::otherNode(const char16_t *name) {
    if (open_.empty() || bodyDone_)
        return;
    if (open_.back().frame == Frame::Level) {
        if (same(name, u"#comment"))
            skipNode();
        else
            putUnknown(name);
    }
    check();
}
