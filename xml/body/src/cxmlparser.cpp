// CXmlParser: one file parsed into a DOM document, safely: nothing outside the
// file is read, no entity with a replacement text may be declared, and a
// malformed file fails.
#include "qkwin/codepage.h"
#include "textutil.h"
#include "xmldom.h"
#include "xmlsafety.h"

#include <string>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

XERCES_CPP_NAMESPACE_USE

namespace {

// Thrown out of the parse when elements nest deeper than the bound.
struct DepthRefused {};

// Refuses entities with a replacement text and, when asked, leaves the
// content of the document element's children of one name out of the
// document: the scanner still reads and checks all of it.
class RefusingParser : public XercesDOMParser {
  public:
    explicit RefusingParser(qkxml::FirstErrorHandler &errors) : errors_(errors) {}
    void setSkipped(std::u16string name) { skipped_ = std::move(name); }
    void setMaxDepth(int depth) { maxDepth_ = depth; }
    bool tooDeep() const { return tooDeep_; }

    void entityDecl(const DTDEntityDecl &decl, const bool isPEDecl, const bool isIgnored) override {
        qkxml::refuseInternalEntity(decl, errors_, getScanner()->getLocator());
        XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
    }

    void startDocument() override {
        depth_ = 0;
        skipping_ = 0;
        tooDeep_ = false;
        XercesDOMParser::startDocument();
    }
    void startElement(const XMLElementDecl &decl, const unsigned int urlId, const XMLCh *const prefix,
                      const RefVectorOf<XMLAttr> &attrs, const XMLSize_t count, const bool isEmpty,
                      const bool isRoot) override {
        refuseDeeperThanBound();
        if (skipping_ > 0) {
            skipping_ += isEmpty ? 0 : 1;
            return;
        }
        // The base ends an empty element itself, through endElement.
        ++depth_;
        XercesDOMParser::startElement(decl, urlId, prefix, attrs, count, isEmpty, isRoot);
        if (!isEmpty && depth_ == 2 && !skipped_.empty() &&
            skipped_ == reinterpret_cast<const char16_t *>(decl.getFullName()))
            skipping_ = 1;
    }
    void endElement(const XMLElementDecl &decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh *const prefix) override {
        if (skipping_ > 0 && --skipping_ > 0)
            return;
        --depth_;
        XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    }
    void docCharacters(const XMLCh *const chars, const XMLSize_t length, const bool cdata) override {
        if (skipping_ == 0)
            XercesDOMParser::docCharacters(chars, length, cdata);
    }
    void ignorableWhitespace(const XMLCh *const chars, const XMLSize_t length, const bool cdata) override {
        if (skipping_ == 0)
            XercesDOMParser::ignorableWhitespace(chars, length, cdata);
    }
    void docComment(const XMLCh *const comment) override {
        if (skipping_ == 0)
            XercesDOMParser::docComment(comment);
    }
    void docPI(const XMLCh *const target, const XMLCh *const data) override {
        if (skipping_ == 0)
            XercesDOMParser::docPI(target, data);
    }
    void startEntityReference(const XMLEntityDecl &decl) override {
        if (skipping_ == 0)
            XercesDOMParser::startEntityReference(decl);
    }
    void endEntityReference(const XMLEntityDecl &decl) override {
        if (skipping_ == 0)
            XercesDOMParser::endEntityReference(decl);
    }

  private:
    // Every open element counts, those inside a skipped one too: the scanner
    // keeps each of them, and the document would keep the others.
    void refuseDeeperThanBound() {
        long open = depth_ + (skipping_ > 0 ? skipping_ - 1 : 0);
        if (maxDepth_ <= 0 || open < maxDepth_)
            return;
        tooDeep_ = true;
        CStrBuf message;
        message.format("elements are nested deeper than %d levels", maxDepth_);
        errors_.refuse(message.getText(), getScanner()->getLocator());
        throw DepthRefused();
    }

    qkxml::FirstErrorHandler &errors_;
    std::u16string skipped_;
    int depth_ = 0;     // elements open in the document
    long skipping_ = 0; // elements open in the skipped one, itself included
    int maxDepth_ = 0;  // 0: no bound
    bool tooDeep_ = false;
};

} // namespace

// A parser with its safety. A document without a document type declaration
// is read by the scanner that checks well-formedness only: the general one
// keeps a list of every open element's children, skipped ones included, so
// that a report of one sort group of a million rows would cost its layout
// reader more than a hundred megabytes.
struct CXmlParser::Impl {
    qkxml::SafeSettings safe;
    RefusingParser parser{safe.errors};
    bool hasDocument = false;

    explicit Impl(bool wellFormedOnly) : safe(wellFormedOnly) {
        safe.apply(parser);
        parser.setCreateEntityReferenceNodes(false);
    }
};

CXmlParser::CXmlParser() = default;

CXmlParser::~CXmlParser() = default;

int CXmlParser::parse(const char *path) {
    error_.zero();
    tooDeep_ = false;
    if (!path_.assign(path)) {
        error_.assign("no file name");
        return 0;
    }
    if (!qkxml::readyToParse(path, error_))
        return 0;
    try {
        // The previous document goes first, whichever parser made it.
        if (impl_) {
            impl_->hasDocument = false;
            impl_->parser.resetDocumentPool();
            impl_ = nullptr;
        }
        std::unique_ptr<qkxml::FileSource> source = qkxml::openDocument(path, error_);
        if (!source)
            return 0;
        const bool wellFormedOnly = qkxml::withoutDoctype(source->file());
        std::unique_ptr<Impl> &parser = parsers_[wellFormedOnly ? 1 : 0];
        if (!parser)
            parser = std::make_unique<Impl>(wellFormedOnly);
        impl_ = parser.get();
        impl_->parser.setSkipped(skipped_);
        impl_->parser.setMaxDepth(maxDepth_);
        impl_->safe.errors.resetErrors();
        impl_->parser.parse(*source);

        if (impl_->safe.errors.failed()) {
            error_.assign(impl_->safe.errors.text());
            impl_->parser.resetDocumentPool();
            return 0;
        }
        DOMDocument *document = impl_->parser.getDocument();
        impl_->hasDocument = document != nullptr && document->getDocumentElement() != nullptr;
        if (!impl_->hasDocument)
            error_.assign("no document element");
        return impl_->hasDocument ? 1 : 0;
    } catch (...) {
        // Parser exceptions (and running out of memory) fail the parse.
        if (impl_ != nullptr) {
            impl_->hasDocument = false;
            tooDeep_ = impl_->parser.tooDeep();
            qkxml::failureText(impl_->safe.errors, error_);
        } else {
            error_.assign("the XML parser failed");
        }
        return 0;
    }
}

int CXmlParser::getRootElement(CXmlNode &out) const {
    out.attach(nullptr);
    if (!impl_ || !impl_->hasDocument)
        return 0;
    DOMDocument *document = impl_->parser.getDocument();
    DOMElement *root = document != nullptr ? document->getDocumentElement() : nullptr;
    if (root == nullptr)
        return 0;
    out.attach(root);
    return 1;
}

void CXmlParser::forgetPath() { path_.zero(); }

void CXmlParser::setMaxDepth(int depth) { maxDepth_ = depth > 0 ? depth : 0; }

bool CXmlParser::depthExceeded() const { return tooDeep_; }

void CXmlParser::setSkippedElement(const char *name) {
    skipped_.clear();
    for (const char *p = name; p != nullptr && *p != '\0'; ++p)
        skipped_ += static_cast<char16_t>(static_cast<unsigned char>(*p));
}
