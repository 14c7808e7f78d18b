// CLayParser: reads the ERP's layout XML document into the report model.
// Besides copying attributes it completes what the document leaves
// implicit: group fields from layout ids, group sections for levels without
// one, section names, group-by fields that no line shows, texts that draw
// boxes split into pieces, and generated names for fields that need a column
// of their own. A failed check sets the converter's last error text and
// returns its code; warnings go to the error log.
#pragma once

#include "cchunklist.h"
#include "laapi.h"
#include "laymodel.h"
#include "xmldom.h"

#include <string>
#include <unordered_set>

namespace lay {

class CLayConverter;

class CLayParser {
  public:
    explicit CLayParser(CLayConverter *converter);
    ~CLayParser();
    CLayParser(const CLayParser &) = delete;
    CLayParser &operator=(const CLayParser &) = delete;

    // Parses the file; 120 with text 20206 when the XML parser rejects it.
    LAStatus open(const char *path);
    // The whole model.
    LAStatus parse(CLayModel &model);
    // Only the report attributes of the root element.
    LAStatus parseHeadOnly(std::string &id, std::string &date, std::string &desc);
    // One special element of a line into field.
    LAStatus getSpecialInfo(const CXmlNode &node, const CLayLine &line, CLayField &field);
    void close();

  private:
    // An attribute into out. Without blankAllowed a missing or blank value
    // fails; the code then comes with text textId and the arguments.
    LAStatus attr(const CXmlNode &node, const char *name, std::string &out, bool blankAllowed, LAStatus code,
                  unsigned textId, const char *a1 = nullptr, const char *a2 = nullptr, int markLines = 0);
    LAStatus fail(LAStatus code, unsigned textId, const char *a1 = nullptr, const char *a2 = nullptr);
    bool firstElement(const CXmlNode &parent, const char *name, CXmlNode &out);
    unsigned codePage() const;

    std::string readLocale(const CXmlNode &root);
    LAStatus readReportInfo(const CXmlNode &root, CRptInfo &rpt);
    LAStatus readInputFields(const CXmlNode &root);
    LAStatus readDisplayFormats(const CXmlNode &root);
    LAStatus readLayouts(const CXmlNode &root);
    LAStatus readLayout(const CXmlNode &node);
    LAStatus readLine(const CXmlNode &node, CLaySection &section);
    LAStatus readField(const CXmlNode &node, const CLayLine &line, CLayField &field);
    LAStatus readText(const CXmlNode &node, const CLayLine &line, CLayField &field);
    void settleDisplay(CLayField &field, const std::string &lineId);
    LAStatus addText(CLayLine &line, CLayField *text);
    LAStatus addTextPiece(CLayLine &line, const CLayField &from, const std::string &content, int column,
                          bool mergeRuns);
    LAStatus insertSection(CLaySection *section);
    LAStatus completeGroupSections();
    LAStatus createGroupSection(const char *kind, int level);
    LAStatus nameSections();
    LAStatus addGroupByFields();
    bool isInputField(const std::string &name) const;
    unsigned nextCounter() { return ++counter_; }

    CLayConverter *converter_;
    CLayModel *model_ = nullptr;
    CXmlParser xml_;
    std::string path_;
    COwnerList sortList_{kSlots};   // CStrBuf: entry k names the input field of sort sequence k
    COwnerList fieldNames_{kSlots}; // CStrBuf: database names of the fields parsed so far
    // The same names, and the names of the input fields, to look them up.
    std::unordered_set<std::string> fieldNameSet_, inputNames_;
    unsigned short counter_ = 0; // shared by all generated names
};

} // namespace lay
