// The body walk over a whole-document DOM, kept for the tests as the
// reference that the streaming walk is compared with: the same records,
// files, statuses and log for every input.
#pragma once

#include "cdataparser.h"
#include "xmldom.h"

class CDomDataParser : public CDataParser {
  public:
    explicit CDomDataParser(size_t cellLimit = kMaxCellBytes)
        : CDataParser(CDPagedRecordStore::kPageSize, cellLimit) {}

    bool documentWellFormed() override { return parsed_; }
    // The whole document is parsed before the walk.
    bool readsBesideWalk(const char *) const override { return false; }

  protected:
    int loadBody(const char *xmlPath) override;
    int walkBody() override;
    int bodyRead(int status) override { return status; }

  private:
    // Siblings are followed node by node: a DOM child list answers an index
    // in linear time. depth counts the sort groups around first.
    int walkNodes(const CXmlNode &first, int depth, bool firstRow);
    int handleRow(CXmlNode &current, int position, bool &firstRow);
    int readElements(const CXmlNode &row, Strings &values, Strings &prints, size_t *tooLong);
    int nextRowNode(const CXmlNode &from, CXmlNode &found);
    int readRowAttrs(const CXmlNode &row, std::string &layoutId, int &rc, std::string *sv);
    int combineMemoField(CXmlNode &current, const std::string &layoutId, int rc, Strings &values,
                         Strings &prints);
    bool hasPageBreak(const CXmlNode &first);
    bool hasGroupHeaderRow(const CXmlNode &first, int g);

    CXmlParser xml_;
    bool parsed_ = false;
};
