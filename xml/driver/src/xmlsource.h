// The sources of a logon (its source kind): the XML report to extract, or an
// existing database. Made per logon by createXmlSource and owned by the
// connection.
//
// - LocalXmlSource (kinds 1 and 2): a local XML file, or a local protected
//   file deciphered into a temporary copy ("PWKX....xml", 0600) that close
//   removes; the protected file itself stays.
// - RepositoryXmlSource (kind 5): a protected file of the enterprise server's
//   file repository, fetched through the job portal into a temporary file A
//   and deciphered into a copy B; A goes on every path, B at close.
// - DatabaseSource (kinds 3 and 4): nothing to open; no XML path.
#pragma once

#include "xmllogon.h"

#include <memory>
#include <string>

class XmlSource {
  public:
    XmlSource() = default;
    XmlSource(const XmlSource &) = delete;
    XmlSource &operator=(const XmlSource &) = delete;
    virtual ~XmlSource() = default;

    // A status: 2000 on success.
    virtual int open(XmlLogon &logon) = 0;
    // Removes a deciphered temporary copy; 2000.
    virtual int close() = 0;
    // The XML report's path; 2000, 2001, or 2004 for a source without one.
    virtual int getXmlPath(std::string &path) = 0;
    virtual int reserved() { return 2004; }
};

// The XML sources: the XML path and whether close removes it.
class XmlFileSource : public XmlSource {
  public:
    ~XmlFileSource() override { close(); }
    int close() override;
    int getXmlPath(std::string &path) override;

  protected:
    // Deciphers the protected file at input (key from keyPath's base name)
    // into a new temporary copy that close removes; 2000, 2100 or 2103.
    int decipher(const std::string &input, const std::string &keyPath);

    std::string xmlPath_;
    bool removeAtClose_ = false;
};

class LocalXmlSource : public XmlFileSource {
  public:
    int open(XmlLogon &logon) override;
};

class RepositoryXmlSource : public XmlFileSource {
  public:
    int open(XmlLogon &logon) override;
};

class DatabaseSource : public XmlSource {
  public:
    int open(XmlLogon &) override { return 2000; }
    int close() override { return 2000; }
    int getXmlPath(std::string &) override { return 2004; }
};

// The source of a logon's kind; null for a kind without one.
std::unique_ptr<XmlSource> makeXmlSource(int sourceKind);

// Copies the repository file to the local path through the job portal's get
// file with the logon token; 2000, else 2063 (the portal's text logged).
int fetchRepositoryFile(const char *token, const char *repositoryPath, const char *localPath);
