// CXmlParser: one file parsed into a DOM document, safely: nothing outside the
// file is read, no entity with a replacement text may be declared, and a
// malformed file fails.
#include "qkwin/codepage.h"
#include "textutil.h"
#include "xmldom.h"
#include "xmlstate.h"

#include <cstdio>
#include <string>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

XERCES_CPP_NAMESPACE_USE

namespace {

// Expansions of entities per document: with internal entities refused only
// external ones (which read as empty text) are left to count.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// The bytes of an open file; closes it when the parser is done.
class FileStream : public BinInputStream {
  public:
    explicit FileStream(FILE *file) : file_(file) {}
    ~FileStream() override { std::fclose(file_); }
    XMLFilePos curPos() const override { return static_cast<XMLFilePos>(std::ftell(file_)); }
    XMLSize_t readBytes(XMLByte *const toFill, const XMLSize_t maxToRead) override {
        return std::fread(toFill, 1, maxToRead, file_);
    }
    const XMLCh *getContentType() const override { return nullptr; }

  private:
    FILE *file_;
};

// The document itself, from a file that parse() opened (so the path is used
// as the bytes it is, and a missing file is told apart from a bad one).
class FileSource : public InputSource {
  public:
    FileSource(FILE *file, const XMLCh *systemId) : InputSource(systemId), file_(file) {}
    ~FileSource() override {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    BinInputStream *makeStream() const override {
        if (file_ == nullptr)
            return nullptr;
        BinInputStream *stream = new FileStream(file_);
        file_ = nullptr;
        return stream;
    }

  private:
    mutable FILE *file_;
};

// Every external resource (external DTD subset, external entity) reads as
// empty text: nothing but the document itself is ever opened.
class EmptyResolver : public XMLEntityResolver {
  public:
    InputSource *resolveEntity(XMLResourceIdentifier *) override {
        static const XMLByte kNothing[1] = {0};
        return new MemBufInputSource(kNothing, 0, u"", false);
    }
};

// Keeps the first fatal error (a malformed document) with its position.
// Validity errors and warnings do not fail the parse: the documents have no
// grammar that we load.
class FirstErrorHandler : public ErrorHandler {
  public:
    void warning(const SAXParseException &) override {}
    void error(const SAXParseException &) override {}
    void fatalError(const SAXParseException &e) override {
        if (failed_)
            return;
        failed_ = true;
        CStrBuf message;
        wideToCodePage(0, e.getMessage(), message);
        text_.format("%s (line %llu, column %llu)", message.getText(),
                     static_cast<unsigned long long>(e.getLineNumber()),
                     static_cast<unsigned long long>(e.getColumnNumber()));
    }
    void resetErrors() override {
        failed_ = false;
        text_.zero();
    }
    // A fatal error of our own, at the parser's position.
    void refuse(const char *message, const Locator *where) {
        if (failed_)
            return;
        failed_ = true;
        text_.format("%s (line %llu, column %llu)", message,
                     static_cast<unsigned long long>(where != nullptr ? where->getLineNumber() : 0),
                     static_cast<unsigned long long>(where != nullptr ? where->getColumnNumber() : 0));
    }
    bool failed() const { return failed_; }
    const char *text() const { return text_.getText(); }

  private:
    bool failed_ = false;
    CStrBuf text_;
};

// Thrown out of the parse when the document declares an internal entity.
struct EntityRefused {};

// Refuses every entity with a replacement text (general or parameter). Such
// an entity is how a small document grows into a huge one: a 100 KB text
// used 9,000 times expands to 900 MB. Report documents never declare
// entities; the five predefined ones and character references still work,
// and external entities are still declared and read as empty text.
class RefusingParser : public XercesDOMParser {
  public:
    explicit RefusingParser(FirstErrorHandler &errors) : errors_(errors) {}
    void entityDecl(const DTDEntityDecl &decl, const bool isPEDecl, const bool isIgnored) override {
        if (!decl.isExternal()) {
            CStrBuf name, message;
            wideToCodePage(0, decl.getName(), name);
            message.format("the document declares the entity \"%s\": entity declarations are refused",
                           name.getText());
            errors_.refuse(message.getText(), getScanner()->getLocator());
            throw EntityRefused();
        }
        XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
    }

  private:
    FirstErrorHandler &errors_;
};

} // namespace

struct CXmlParser::Impl {
    SecurityManager security;
    EmptyResolver resolver;
    FirstErrorHandler errors;
    RefusingParser parser{errors};
    bool hasDocument = false;

    Impl() {
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        parser.setValidationScheme(XercesDOMParser::Val_Auto);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setLoadSchema(false);
        parser.setCreateEntityReferenceNodes(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setXMLEntityResolver(&resolver);
        parser.setSecurityManager(&security);
        parser.setErrorHandler(&errors);
    }
};

CXmlParser::CXmlParser() = default;

CXmlParser::~CXmlParser() = default;

int CXmlParser::parse(const char *path) {
    error_.zero();
    if (!path_.assign(path) || isBlank(path)) {
        error_.assign("no file name");
        return 0;
    }
    if (!xmlStarted()) {
        error_.assign("the XML parser is not initialised");
        return 0;
    }
    try {
        if (!impl_)
            impl_ = std::make_unique<Impl>();
        impl_->hasDocument = false;
        impl_->parser.resetDocumentPool();
        impl_->errors.resetErrors();

        FILE *file = std::fopen(path, "rb");
        if (file == nullptr) {
            error_.format("cannot open %s", path);
            return 0;
        }
        std::u16string systemId = qk::toWide(CP_ACP, path);
        FileSource source(file, systemId.c_str());
        impl_->parser.parse(source);

        if (impl_->errors.failed()) {
            error_.assign(impl_->errors.text());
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
        if (impl_) {
            impl_->hasDocument = false;
            if (impl_->errors.failed())
                error_.assign(impl_->errors.text());
        }
        if (*error_.getText() == '\0')
            error_.assign("the XML parser failed");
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
