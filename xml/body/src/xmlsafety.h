// What every parser of the wrapper shares to read a document safely: the
// document from a file that we open ourselves, nothing else ever read (every
// external resource is empty text), entity declarations with a replacement
// text refused, expansions of declared entities bounded, and the first fatal
// error kept with its position.
#pragma once

#include "cstrbuf.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DTDEntityDecl;
class Locator;
class SAX2XMLReaderImpl;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace qkxml {

// Expansions of declared entities per document: with internal entities
// refused only external ones (which read as empty text) are left to count.
// Predefined and character references are text and never count.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// The document itself, from a file opened by the caller (so the path is used
// as the bytes it is, and a missing file is told apart from a bad one). The
// source closes the file.
class FileSource : public XERCES_CPP_NAMESPACE::InputSource {
  public:
    FileSource(FILE *file, const XMLCh *systemId);
    ~FileSource() override;
    XERCES_CPP_NAMESPACE::BinInputStream *makeStream() const override;
    FILE *file() const { return file_; }

  private:
    mutable FILE *file_;
};

// Every external resource (external DTD subset, external entity) reads as
// empty text: nothing but the document itself is ever opened.
class EmptyResolver : public XERCES_CPP_NAMESPACE::XMLEntityResolver {
  public:
    XERCES_CPP_NAMESPACE::InputSource *resolveEntity(XERCES_CPP_NAMESPACE::XMLResourceIdentifier *) override;
};

// Keeps the first fatal error (a malformed document) with its position.
// Validity errors and warnings do not fail the parse: the documents have no
// grammar that we load.
class FirstErrorHandler : public XERCES_CPP_NAMESPACE::ErrorHandler {
  public:
    void warning(const XERCES_CPP_NAMESPACE::SAXParseException &) override {}
    void error(const XERCES_CPP_NAMESPACE::SAXParseException &) override {}
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException &e) override;
    void resetErrors() override;
    // A fatal error of our own, at the parser's position.
    void refuse(const char *message, const XERCES_CPP_NAMESPACE::Locator *where);
    bool failed() const { return failed_; }
    const char *text() const { return text_.getText(); }

  private:
    bool failed_ = false;
    CStrBuf text_;
};

// Thrown out of the parse when the document declares an internal entity.
struct EntityRefused {};

// Refuses every entity with a replacement text (general or parameter), also
// one that an earlier declaration of the same name overrides: such an entity
// is how a small document grows into a huge one (a 100 KB text used 9,000
// times expands to 900 MB). Report documents never declare entities; the five
// predefined ones and character references still work, and external entities
// are still declared and read as empty text. Records the refusal and throws
// EntityRefused; returns for an external entity.
void refuseInternalEntity(const XERCES_CPP_NAMESPACE::DTDEntityDecl &decl, FirstErrorHandler &errors,
                          const XERCES_CPP_NAMESPACE::Locator *where);

// The settings of one of the wrapper's parsers, the DOM parser or the SAX2
// reader, and what it keeps for them: resolver, error handler and the bound
// on expansions. wellFormedOnly chooses the scanner that checks well-
// formedness only, for documents without a document type (withoutDoctype);
// otherwise the general one reads them.
struct SafeSettings {
    explicit SafeSettings(bool wellFormedOnly);
    SafeSettings(const SafeSettings &) = delete;
    SafeSettings &operator=(const SafeSettings &) = delete;

    // The parser set up alike: the scanner, validation scheme auto, no
    // namespaces, no schema, no external DTD, every external resource from
    // the resolver, fatal errors to the handler, the bound where it applies.
    void apply(XERCES_CPP_NAMESPACE::XercesDOMParser &parser);
    void apply(XERCES_CPP_NAMESPACE::SAX2XMLReaderImpl &reader);

    EmptyResolver resolver;
    FirstErrorHandler errors;

  private:
    // The bound on expansions of declared entities; null for the scanner
    // that checks well-formedness only. That one reads no declarations (a
    // reference to a declared entity fails as undeclared), so it expands
    // nothing that the bound is for, but it counts every predefined reference
    // against the bound: an ordinary report with more than 10,000 escaped
    // characters would fail.
    XERCES_CPP_NAMESPACE::SecurityManager *bound();

    const bool wellFormedOnly_;
    XERCES_CPP_NAMESPACE::SecurityManager security_;
};

// Whether a parse may start: false with error set ("no file name", "the XML
// parser is not initialised"); no parser may be made before.
bool readyToParse(const char *path, CStrBuf &error);
// The document at path for a parse, or null with error "cannot open <path>".
std::unique_ptr<FileSource> openDocument(const char *path, CStrBuf &error);

// Whether the document in file (read from its start, the file's position
// kept) goes from its first bytes to the root element without a document
// type declaration, in bytes that keep ASCII as it is. Such a document has
// no declarations to apply or check, so it needs only a parse for well-
// formedness. False when that cannot be told from the first 64 KiB.
bool withoutDoctype(FILE *file);
// The offset of the root element's start tag in the head of a document that
// reaches it as withoutDoctype asks; npos when it does not, or when the head
// ends before.
size_t rootElementAt(std::string_view head);

// The text of a failed parse: the first fatal error, else what the caller
// caught, else a general text.
void failureText(const FirstErrorHandler &errors, CStrBuf &error);

// The longest text in a CStrBuf of the default grow step: its buffer (text
// and NUL) grows in steps of 32 bytes up to the capacity limit.
constexpr size_t kMaxTextBytes = CStrBuf::kMaxCapacity / 32 * 32 - 1;

// UTF-16 text of known length into a resolved code page, as wideToCodePage
// converts: the code page's default character for what it lacks; false (out
// emptied) when the conversion fails or the result is longer than maxBytes
// (by default what fits a CStrBuf).
bool encodeText(unsigned codePage, const char16_t *text, size_t length, std::string &out,
                size_t maxBytes = kMaxTextBytes);

} // namespace qkxml
