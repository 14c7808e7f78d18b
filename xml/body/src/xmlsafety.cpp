/*
 * Makes the wrapper's parsers read only the document: the caller's open file becomes the parser's
 * stream, every external resource reads as zero bytes, internal entity declarations are refused by
 * throwing, and the first fatal error is kept with its line and column. SafeSettings holds the
 * resolver, handler and expansion bound and applies them alike to a DOM parser or a SAX2 reader; a
 * true withoutDoctype suits its well-formedness-only scanner.
 */
#include "xmlsafety.h"

#include "qkwin/codepage.h"
#include "textutil.h"
#include "xmldom.h"
#include "xmlstate.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

XERCES_CPP_NAMESPACE_USE

namespace qkxml {

namespace {

// The bytes of an open file; closes it when the parser is done.
class FileStream : public BinInputStream {
  public:
    explicit FileStream(FILE *file) : file_(file) {}
    // Once makeStream has handed the file over, this is its only close.
    ~FileStream() override { std::fclose(file_); }
    XMLFilePos curPos() const override { return static_cast<XMLFilePos>(std::ftell(file_)); }
    XMLSize_t readBytes(XMLByte *const toFill, const XMLSize_t maxToRead) override {
        return std::fread(toFill, 1, maxToRead, file_);
    }
    const XMLCh *getContentType() const override { return nullptr; }

  private:
    FILE *file_;
};

void formatAt(CStrBuf &text, const char *message, unsigned long long line, unsigned long long column) {
    text.format("%s (line %llu, column %llu)", message, line, column);
}

} // namespace

FileSource::FileSource(FILE *file, const XMLCh *systemId) : InputSource(systemId), file_(file) {}

FileSource::~FileSource() {
    if (file_ != nullptr)
        std::fclose(file_);
}

BinInputStream *FileSource::makeStream() const {
    if (file_ == nullptr)
        return nullptr;
    // The file passes to the stream and file_ is cleared, so the source's destructor does not
    // close it too; a second call returns null.
    BinInputStream *stream = new FileStream(file_);
    file_ = nullptr;
    return stream;
}

InputSource *EmptyResolver::resolveEntity(XMLResourceIdentifier *) {
    static const XMLByte kNothing[1] = {0};
    // A zero-length buffer that is not adopted, so the static byte is never freed.
    return new MemBufInputSource(kNothing, 0, u"", false);
}

void FirstErrorHandler::fatalError(const SAXParseException &e) {
    if (failed_)
        return;
    failed_ = true;
    CStrBuf message;
    // A failed conversion leaves message emptied, so the text keeps only the position.
    wideToCodePage(0, e.getMessage(), message);
    formatAt(text_, message.getText(), static_cast<unsigned long long>(e.getLineNumber()),
             static_cast<unsigned long long>(e.getColumnNumber()));
}

void FirstErrorHandler::resetErrors() {
    failed_ = false;
    text_.zero();
}

void FirstErrorHandler::refuse(const char *message, const Locator *where) {
    if (failed_)
        return;
    failed_ = true;
    formatAt(text_, message, static_cast<unsigned long long>(where != nullptr ? where->getLineNumber() : 0),
             static_cast<unsigned long long>(where != nullptr ? where->getColumnNumber() : 0));
}

void refuseInternalEntity(const DTDEntityDecl &decl, FirstErrorHandler &errors, const Locator *where) {
    // External entities pass: the resolver makes them empty text, which cannot grow the document.
    if (decl.isExternal())
        return;
    CStrBuf name, message;
    wideToCodePage(0, decl.getName(), name);
    message.format("the document declares the entity \"%s\": entity declarations are refused",
                   name.getText());
    errors.refuse(message.getText(), where);
    // The throw ends the parse here; the text recorded just before is what failureText reports.
    throw EntityRefused();
}

SafeSettings::SafeSettings(bool wellFormedOnly) : wellFormedOnly_(wellFormedOnly) {
    security_.setEntityExpansionLimit(kEntityExpansionLimit);
}

SecurityManager *SafeSettings::bound() { return wellFormedOnly_ ? nullptr : &security_; }

void SafeSettings::apply(XercesDOMParser &parser) {
    if (wellFormedOnly_)
        parser.useScanner(XMLUni::fgWFXMLScanner);
    // Auto validates only a document with a document type, and the handler ignores validity
    // errors, so they never fail the parse.
    parser.setValidationScheme(XercesDOMParser::Val_Auto);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setLoadSchema(false);
    // With external DTDs off and default resolution disabled, every external resource goes to
    // resolver.
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    // Null for the well-formedness scanner, which then runs without an expansion bound.
    parser.setSecurityManager(bound());
    parser.setErrorHandler(&errors);
}

void SafeSettings::apply(SAX2XMLReaderImpl &reader) {
    if (wellFormedOnly_)
        reader.setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh *>(XMLUni::fgWFXMLScanner));
    // Validation scheme auto, as the DOM parser's.
    reader.setFeature(XMLUni::fgSAX2CoreValidation, true);
    reader.setFeature(XMLUni::fgXercesDynamic, true);
    reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader.setFeature(XMLUni::fgXercesSchema, false);
    reader.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader.setFeature(XMLUni::fgXercesLoadSchema, false);
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setXMLEntityResolver(&resolver);
    reader.setProperty(XMLUni::fgXercesSecurityManager, bound());
    reader.setErrorHandler(&errors);
}

bool readyToParse(const char *path, CStrBuf &error) {
    if (isBlank(path)) {
        error.assign("no file name");
        return false;
    }
    if (!xmlStarted()) {
        error.assign("the XML parser is not initialised");
        return false;
    }
    return true;
}

std::unique_ptr<FileSource> openDocument(const char *path, CStrBuf &error) {
    // Binary mode hands the parser the bytes unchanged, and a missing file fails here rather than
    // inside the parser.
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        error.format("cannot open %s", path);
        return nullptr;
    }
    std::u16string systemId = qk::toWide(CP_ACP, path);
    return std::make_unique<FileSource>(file, systemId.c_str());
}

bool withoutDoctype(FILE *file) {
    std::string head(size_t{1} << 16, '\0');
    // pread reads from offset 0 without moving the file position; an empty or failed read gives
    // false.
    ssize_t n = ::pread(fileno(file), head.data(), head.size(), 0);
    if (n <= 0)
        return false;
    head.resize(static_cast<size_t>(n));
    return rootElementAt(head) != std::string_view::npos;
}

size_t rootElementAt(std::string_view head) {
    constexpr size_t npos = std::string_view::npos;
    // A UTF-8 byte-order mark is skipped; a UTF-16 document, with or without its mark, gives npos.
    size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // The prolog: an XML declaration, comments, processing instructions
    // and white space, up to the root element's start tag.
    for (;;) {
        at = head.find_first_not_of(" \t\r\n", at);
        // Text before the root, or a '<' as the head's last byte, ends the search.
        if (at == npos || head[at] != '<' || at + 1 >= head.size())
            return npos;
        const char *close = head.compare(at, 2, "<?") == 0     ? "?>"
                            : head.compare(at, 4, "<!--") == 0 ? "-->"
                                                               : nullptr;
        if (close == nullptr) {
            auto c = static_cast<unsigned char>(head[at + 1]);
            // '<!DOCTYPE' and '</' give npos; for <?xml version="1.0"?>, a newline and <r/>, the
            // declaration ends at 21 and 22 is returned.
            return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80 ? at : npos;
        }
        // The close is searched for past the whole opening ("<!-->" is no comment).
        at = head.find(close, at + (close[0] == '?' ? 2 : 4));
        // An unclosed comment or instruction in the head gives npos.
        if (at == npos)
            return npos;
        at += std::strlen(close);
    }
}

void failureText(const FirstErrorHandler &errors, CStrBuf &error) {
    // The handler's text replaces anything the caller put in error; an error still empty then gets
    // the general text.
    if (errors.failed())
        error.assign(errors.text());
    if (*error.getText() == '\0')
        error.assign("the XML parser failed");
}

bool encodeText(unsigned codePage, const char16_t *text, size_t length, std::string &out, size_t maxBytes) {
    out.clear();
    if (length > maxBytes)
        return false;
    // At most three bytes for one UTF-16 unit in any code page.
    out.resize(length * 3 + 4);
    size_t written = 0;
    if (qk::detail::cpEncode(codePage, text, length, out.data(), out.size(), false, nullptr, 0, nullptr,
                             &written) != qk::detail::CpStatus::ok ||
        written == 0 || written > maxBytes) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

} // namespace qkxml
