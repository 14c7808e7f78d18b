// CXmlStream: one file read through the SAX2 reader, its nodes handed on as
// the DOM wrapper would build them. The reader's scanner reports what the DOM
// builder is told (characters with their CDATA flag, ignorable whitespace,
// entity boundaries, comments, processing instructions), so the nodes are
// the same; the reader also runs the same safety as CXmlParser.
#include "xmlstream.h"

#include "qkwin/codepage.h"
#include "xmlsafety.h"

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

namespace {

class AttributeView : public CXmlAttributes {
  public:
    AttributeView(const RefVectorOf<XMLAttr> &list, XMLSize_t count) : list_(list), count_(count) {}
    const char16_t *value(const char16_t *name) const override {
        for (XMLSize_t i = 0; i < count_; ++i) {
            const XMLAttr *a = list_.elementAt(i);
            if (XMLString::equals(a->getQName(), name))
                return a->getValue();
        }
        return nullptr;
    }
    // One pass over the attributes; the first of a name counts.
    void values(const char16_t *const *names, const char16_t **out, size_t n) const override {
        for (size_t k = 0; k < n; ++k)
            out[k] = nullptr;
        for (XMLSize_t i = 0; i < count_; ++i) {
            const XMLAttr *a = list_.elementAt(i);
            const XMLCh *qname = a->getQName();
            for (size_t k = 0; k < n; ++k)
                if (out[k] == nullptr && XMLString::equals(qname, names[k])) {
                    out[k] = a->getValue();
                    break;
                }
        }
    }

  private:
    const RefVectorOf<XMLAttr> &list_;
    XMLSize_t count_;
};

// The scanner's events inside the root element, as nodes: characters (and
// ignorable whitespace) that only entity boundaries separate continue one
// text node, as in the DOM builder.
class NodeEvents : public XMLDocumentHandler {
  public:
    NodeEvents(CXmlStreamHandler &handler, SAX2XMLReaderImpl &reader) : handler_(handler), reader_(reader) {}

    void docCharacters(const XMLCh *const chars, const XMLSize_t length, const bool cdataSection) override {
        if (depth_ == 0)
            return;
        if (cdataSection) {
            handler_.cdata(chars, length);
            inText_ = false;
            return;
        }
        handler_.text(chars, length, inText_);
        inText_ = true;
    }
    void ignorableWhitespace(const XMLCh *const chars, const XMLSize_t length, const bool) override {
        docCharacters(chars, length, false);
    }
    void docComment(const XMLCh *const text) override {
        if (depth_ == 0)
            return;
        handler_.comment(text);
        inText_ = false;
    }
    void docPI(const XMLCh *const target, const XMLCh *const data) override {
        if (depth_ == 0)
            return;
        handler_.processingInstruction(target, data);
        inText_ = false;
    }
    void startElement(const XMLElementDecl &elemDecl, const unsigned int, const XMLCh *const,
                      const RefVectorOf<XMLAttr> &attrList, const XMLSize_t attrCount, const bool isEmpty,
                      const bool) override {
        ++depth_;
        inText_ = false;
        handler_.startElement(elemDecl.getFullName(), AttributeView(attrList, attrCount));
        if (isEmpty)
            endElement();
    }
    void endElement(const XMLElementDecl &, const unsigned int, const bool, const XMLCh *const) override {
        endElement();
    }
    void startEntityReference(const XMLEntityDecl &) override {}
    void endEntityReference(const XMLEntityDecl &) override {}
    void startDocument() override {
        // The content handler has had the scanner's position: the reader
        // need not build each element's attributes for it any more.
        reader_.setContentHandler(nullptr);
    }
    void endDocument() override {}
    void resetDocument() override {
        depth_ = 0;
        inText_ = false;
        sawRoot_ = false;
    }
    void XMLDecl(const XMLCh *const, const XMLCh *const, const XMLCh *const, const XMLCh *const) override {}

    bool sawRoot() const { return sawRoot_; }

  private:
    void endElement() {
        handler_.endElement();
        --depth_;
        inText_ = false;
        sawRoot_ = true;
    }

    CXmlStreamHandler &handler_;
    SAX2XMLReaderImpl &reader_;
    int depth_ = 0;
    bool inText_ = false;
    bool sawRoot_ = false;
};

// Hands the scanner's position to the refusal of internal entities; as the
// declaration handler it also makes the reader report the DTD's declarations.
class PositionKeeper : public DefaultHandler {
  public:
    void setDocumentLocator(const Locator *const locator) override { locator_ = locator; }
    const Locator *locator() const { return locator_; }

  private:
    const Locator *locator_ = nullptr;
};

class RefusingReader : public SAX2XMLReaderImpl {
  public:
    RefusingReader(qkxml::FirstErrorHandler &errors, const PositionKeeper &position)
        : errors_(errors), position_(position) {}
    void entityDecl(const DTDEntityDecl &decl, const bool isPEDecl, const bool isIgnored) override {
        qkxml::refuseInternalEntity(decl, errors_, position_.locator());
        SAX2XMLReaderImpl::entityDecl(decl, isPEDecl, isIgnored);
    }

  private:
    qkxml::FirstErrorHandler &errors_;
    const PositionKeeper &position_;
};

} // namespace

// A reader with its safety. The general scanner keeps, for each open
// element, a list of all its children so far, so that a sort group of a
// million rows costs more than a hundred megabytes; a document without a
// document type declaration has nothing that the general scanner does more
// than the one that checks well-formedness only, so it is read by that one.
struct CXmlStream::Reader {
    qkxml::SafeSettings safe;
    PositionKeeper position;
    RefusingReader reader{safe.errors, position};

    explicit Reader(bool wellFormedOnly) : safe(wellFormedOnly) {
        // As CXmlParser's DOM parser.
        safe.apply(reader);
        reader.setContentHandler(&position);
        reader.setDeclarationHandler(&position);
    }
};

CXmlStream::CXmlStream() = default;

CXmlStream::~CXmlStream() = default;

int CXmlStream::parse(const char *path, CXmlStreamHandler &handler) {
    error_.zero();
    if (!qkxml::readyToParse(path, error_))
        return 0;
    Reader *impl = nullptr;
    try {
        std::unique_ptr<qkxml::FileSource> source = qkxml::openDocument(path, error_);
        if (!source)
            return 0;
        const bool wellFormedOnly = qkxml::withoutDoctype(source->file());
        std::unique_ptr<Reader> &reader = readers_[wellFormedOnly ? 1 : 0];
        if (!reader)
            reader = std::make_unique<Reader>(wellFormedOnly);
        impl = reader.get();
        impl->safe.errors.resetErrors();
        NodeEvents events(handler, impl->reader);
        impl->reader.setContentHandler(&impl->position);
        impl->reader.installAdvDocHandler(&events);
        struct Uninstall {
            RefusingReader &reader;
            NodeEvents &events;
            ~Uninstall() { reader.removeAdvDocHandler(&events); }
        } uninstall{impl->reader, events};
        impl->reader.parse(*source);
        if (impl->safe.errors.failed()) {
            error_.assign(impl->safe.errors.text());
            return 0;
        }
        if (!events.sawRoot()) {
            error_.assign("no document element");
            return 0;
        }
        return 1;
    } catch (...) {
        // Parser exceptions, the handler's and running out of memory.
        if (impl != nullptr)
            qkxml::failureText(impl->safe.errors, error_);
        else
            error_.assign("the XML parser failed");
        return 0;
    }
}

CXmlTextConverter::CXmlTextConverter(int codePage) {
    qk::detail::CpFacts facts{};
    known_ = qk::detail::cpFacts(static_cast<UINT>(codePage), &facts);
    if (!known_)
        return;
    cp_ = facts.cp;
    // Single-byte pages and UTF-8 keep ASCII as it is; a double-byte page
    // may map a few ASCII characters elsewhere, so ask it.
    asciiSame_ = facts.maxCharSize != 2;
    if (!asciiSame_) {
        char16_t ascii[127];
        for (int i = 0; i < 127; ++i)
            ascii[i] = static_cast<char16_t>(i + 1);
        std::string bytes;
        asciiSame_ = qkxml::encodeText(cp_, ascii, 127, bytes) && bytes.size() == 127;
        for (int i = 0; asciiSame_ && i < 127; ++i)
            asciiSame_ = static_cast<unsigned char>(bytes[i]) == i + 1;
    }
}

bool CXmlTextConverter::convert(const char16_t *text, size_t length, std::string &out) const {
    return convert(text, length, out, qkxml::kMaxTextBytes);
}

bool CXmlTextConverter::convert(const char16_t *text, size_t length, std::string &out,
                                size_t maxBytes) const {
    out.clear();
    if (length == 0)
        return true;
    if (!known_)
        return false;
    if (asciiSame_ && length <= maxBytes) {
        size_t i = 0;
        while (i < length && text[i] < 0x80 && text[i] != 0)
            ++i;
        if (i == length) {
            out.resize(length);
            for (size_t k = 0; k < length; ++k)
                out[k] = static_cast<char>(text[k]);
            return true;
        }
    }
    return qkxml::encodeText(cp_, text, length, out, maxBytes);
}
