/*
 * Walks a parsed report body over a whole-document DOM and hands its records to the shared base
 * class steps. loadBody parses the whole file first. walkBody finds the body element and passes
 * its children to walkNodes, which recurses into each non-empty sortgroup between openGroup and
 * closeGroup and passes each row to handleRow. handleRow collects the row's e values, joins
 * later-subsection rows and memo continuations that follow it, and ends with finishRow. After the
 * walk, writeRecords writes whatever remains.
 */
#include "domwalk.h"

#include "bdapi.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdconverter.h"
#include "textutil.h"
#include "xmlstream.h"

#include <xercesc/dom/DOMNode.hpp>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::string text(const CStrBuf &s) { return s.getText(); }

bool blank(const std::string &s) { return isBlank(s.c_str()); }

// Returns a null node when n is null or last. The code page is copied either way, so text read
// from the returned node converts the same as text from n.
CXmlNode nextSibling(const CXmlNode &n) {
    CXmlNode s;
    s.setCodePage(n.codePage());
    if (!n.isNull())
        s.attach(n.domNode()->getNextSibling());
    return s;
}

CXmlNode firstChild(const CXmlNode &n) {
    CXmlNode s;
    s.setCodePage(n.codePage());
    if (!n.isNull())
        s.attach(n.domNode()->getFirstChild());
    return s;
}

// A node's name as the walk matches it: a processing instruction is no
// element whatever its target, and passed over as a comment is.
bool nodeName(const CXmlNode &n, CStrBuf &out) {
    if (!n.isNull() && n.domNode()->getNodeType() == xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE)
        return out.assign("#comment") != 0;
    return n.getNodeName(out) != 0;
}

// Names that the walks pass over without a warning. nextRowNode also steps past them when it looks
// for the following row.
bool skippedName(const std::string &n) {
    return n == "emptyline" || n == "pagebreak" || n == "#comment" || n == "#text";
}

} // namespace

// The parse result is kept in parsed_ because documentWellFormed answers from it. On failure the
// parser's own text goes to the log, and error 15057 carries the path.
int CDomDataParser::loadBody(const char *xmlPath) {
    parsed_ = xml_.parse(xmlPath);
    if (!parsed_) {
        bd::logPrint("%s\n", xml_.getErrorText());
        converter_->setError(15057, xmlPath);
        return BD_XML_PARSE_FAILED;
    }
    return BD_SUCCESS;
}

int CDomDataParser::walkBody() {
    CXmlNode root;
    if (!xml_.getRootElement(root))
        return BD_NO_ROOT_ELEMENT;
    CXmlNodeList bodies;
    CXmlNode body;
    // When no descendant is named body, the root itself must be named body; any other root name
    // fails with BD_INVALID_BODY.
    if (!root.getElementsByTagName("body", bodies) || !bodies.item(0, body)) {
        CStrBuf name;
        nodeName(root, name);
        if (text(name) != "body")
            return BD_INVALID_BODY;
        body = root;
    }
    CXmlNodeList children;
    if (!body.getChildNodes(children))
        return BD_INVALID_ROW;
    // An empty body returns before the final writeRecords, so it writes nothing.
    if (children.isEmpty())
        return BD_SUCCESS;
    int status = walkNodes(firstChild(body), 0, false);
    if (status != BD_SUCCESS)
        return status;
    // Whatever is left is written, complete or not.
    return writeRecords(false, true);
}

// position counts every sibling, including comments, text and unknown tags. The position passed to
// handleRow is therefore the node's index among all siblings from first.
int CDomDataParser::walkNodes(const CXmlNode &first, int depth, bool firstRow) {
    int position = 0;
    for (CXmlNode node = first; !node.isNull(); node = nextSibling(node), ++position) {
        CStrBuf nameBuf;
        if (!nodeName(node, nameBuf))
            return BD_INVALID_NODE_NAME;
        std::string name = text(nameBuf);
        if (name == "sortgroup") {
            CStrBuf id, value;
            node.getAttribute("id", id);
            if (blank(text(id)))
                return BD_INVALID_SORTGROUP_ID;
            int g = std::atoi(id.getText());
            if (!node.getAttribute("groupvalue", value)) {
                bd::logPrint("** XML Error ** Failed to get sort group value with sortgroup ID = %d\n", g);
                return BD_INVALID_GROUP_VALUE;
            }
            CXmlNodeList children;
            // A childless sortgroup is passed over before the depth check and opens no group, so
            // an empty group never fails for depth.
            if (!node.getChildNodes(children) || children.isEmpty())
                continue;
            if (depth >= kMaxGroupDepth)
                return groupsTooDeep(g, depth);
            CXmlNode child = firstChild(node);
            // The group's page-break flag is true when any child is a pagebreak and no child row
            // is this group's header row.
            openGroup(g, text(value), hasPageBreak(child) && !hasGroupHeaderRow(child, g));
            int status = walkNodes(child, depth + 1, true);
            if (status == BD_SUCCESS)
                status = closeGroup(g);
            if (status != BD_SUCCESS)
                return status;
            // Rows after a closed group at this level are no longer first. The group's own
            // children start with firstRow true.
            firstRow = false;
        } else if (name == "row") {
            trimRowCaches();
            int status = handleRow(node, position, firstRow);
            if (status != BD_SUCCESS)
                return status;
        } else if (!skippedName(name)) {
            bd::logPrint("** XML Warning ** Unknown tag <%s>\n", name.c_str());
        }
    }
    return BD_SUCCESS;
}

// Both layout and rc must be non-blank. rc goes through atoi, so "7x" gives 7 and "x" gives 0. A
// null sv skips that attribute, as continuation rows do. Otherwise sv is cleared and stays empty
// when the attribute is absent.
int CDomDataParser::readRowAttrs(const CXmlNode &row, std::string &layoutId, int &rc, std::string *sv) {
    CStrBuf layout, count;
    row.getAttribute("layout", layout);
    if (blank(text(layout)))
        return BD_INVALID_ROW_LAYOUT;
    row.getAttribute("rc", count);
    if (blank(text(count)))
        return BD_INVALID_RECORD_COUNT;
    layoutId = text(layout);
    rc = std::atoi(count.getText());
    if (sv != nullptr) {
        CStrBuf value;
        sv->clear();
        if (row.hasAttribute("sv") && row.getAttribute("sv", value))
            *sv = text(value);
    }
    return BD_SUCCESS;
}

// Only children named e are read; others are skipped. The length is checked twice: first the
// UTF-16 unit count before conversion, then the converted byte count. tooLong is the index that
// the value would have had in values, counting values from earlier rows. For example, with
// cellLimit 10 and two values already held, a 12-unit e sets tooLong to 2 and returns
// BD_NO_MEMORY.
int CDomDataParser::readElements(const CXmlNode &row, Strings &values, Strings &prints, size_t *tooLong) {
    if (row.isNull())
        return BD_INVALID_E;
    try {
        for (CXmlNode e = firstChild(row); !e.isNull(); e = nextSibling(e)) {
            CStrBuf name, pv;
            if (!nodeName(e, name))
                return BD_INVALID_E;
            if (text(name) != "e")
                continue;
            // Its character data, as long as a record keeps it.
            std::u16string wide;
            if (!e.getCharacterData(wide))
                return BD_E_TEXT_FAILED;
            std::string value;
            if (wide.size() > cellLimit()) {
                *tooLong = values.size();
                return BD_NO_MEMORY;
            }
            if (!CXmlTextConverter(e.codePage()).convert(wide.data(), wide.size(), value, SIZE_MAX))
                return BD_E_TEXT_FAILED;
            if (value.size() > cellLimit()) {
                *tooLong = values.size();
                return BD_NO_MEMORY;
            }
            e.getAttribute("pv", pv);
            values.push_back(value);
            prints.push_back(text(pv));
        }
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}

// Only the first sibling that is not skipped is examined. found is set only when that sibling is a
// row, so a following sortgroup or unknown tag means no next row. Success is answered either way.
int CDomDataParser::nextRowNode(const CXmlNode &from, CXmlNode &found) {
    found = CXmlNode();
    for (CXmlNode node = nextSibling(from); !node.isNull(); node = nextSibling(node)) {
        CStrBuf name;
        if (!nodeName(node, name))
            return BD_INVALID_NODE_NAME;
        if (skippedName(text(name)))
            continue;
        if (text(name) == "row")
            found = node;
        return BD_SUCCESS;
    }
    return BD_SUCCESS;
}

int CDomDataParser::handleRow(CXmlNode &current, int position, bool &firstRow) {
    std::string layoutId, sv;
    int rc = 0;
    int status = readRowAttrs(current, layoutId, rc, &sv);
    if (status != BD_SUCCESS)
        return status;
    Strings values, prints;
    std::string kind;
    status = startRow(layoutId, values, prints, kind);
    size_t tooLong = SIZE_MAX;
    if (status == BD_SUCCESS)
        status = readElements(current, values, prints, &tooLong);
    // tooLong is tested before status because readElements reports an overlong value as
    // BD_NO_MEMORY; elementTooLong answers for it. When startRow fails, tooLong stays SIZE_MAX.
    if (tooLong != SIZE_MAX)
        return elementTooLong(layoutId, tooLong);
    if (status != BD_SUCCESS)
        return status;
    // Each following row whose layout is a later subsection is read into the same values. Its
    // layout and rc replace the current ones, and current advances so that the next search starts
    // after it.
    for (;;) {
        CXmlNode nextRow;
        status = nextRowNode(current, nextRow);
        if (status != BD_SUCCESS)
            return status;
        if (nextRow.isNull())
            break;
        CStrBuf nl;
        nextRow.getAttribute("layout", nl);
        if (!isLaterSubsection(text(nl), layoutId))
            break;
        status = readElements(nextRow, values, prints, &tooLong);
        if (tooLong != SIZE_MAX)
            return elementTooLong(layoutId, tooLong);
        if (status == BD_SUCCESS)
            status = readRowAttrs(nextRow, layoutId, rc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        current = nextRow;
    }
    CXmlNode nextRow;
    status = nextRowNode(current, nextRow);
    if (status != BD_SUCCESS)
        return status;
    // A next row with the same layout and rc as the last joined row starts a memo continuation.
    if (!nextRow.isNull()) {
        std::string nextId;
        int nextRc = 0;
        if (readRowAttrs(nextRow, nextId, nextRc, nullptr) == BD_SUCCESS && nextId == layoutId &&
            nextRc == rc) {
            status = combineMemoField(current, layoutId, rc, values, prints);
            if (status == BD_MEMO_MERGE_FAILED)
                return memoJoinFailed(layoutId, rc, position);
            if (status != BD_SUCCESS)
                return status;
        }
    }
    return finishRow(kind, layoutId, rc, values, prints, sv, firstRow, position);
}

// A failure to find the memo fields is only logged; the joining still runs. Rows are joined while
// they keep the base, the rc and a sub not below the current one. For example, current sub 2
// followed by sub 1 stops the join. currentNode is advanced through the reference, so the caller's
// node ends on the last joined row.
int CDomDataParser::combineMemoField(CXmlNode &currentNode, const std::string &layoutId, int rc,
                                     Strings &values, Strings &prints) {
    std::string current = layoutId;
    std::vector<int> memo;
    if (findMemoFields(current, memo) != BD_SUCCESS)
        bd::logPrint("** XML error ** Fail to determine whether <%s> has a memo field\n", current.c_str());
    for (;;) {
        CXmlNode row;
        int status = nextRowNode(currentNode, row);
        if (status != BD_SUCCESS || row.isNull())
            return status;
        std::string id;
        int nextRc = 0;
        status = readRowAttrs(row, id, nextRc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        const CDRowId &next = rowId(id), &now = rowId(current);
        if (next.base != now.base || nextRc != rc || next.sub < now.sub)
            return BD_SUCCESS;
        Strings more, morePrints;
        size_t tooLong = SIZE_MAX;
        status = readElements(row, more, morePrints, &tooLong);
        if (tooLong != SIZE_MAX)
            return continuationTooLong(current, memo, id, values, tooLong);
        if (status == BD_SUCCESS)
            status = joinContinuation(current, memo, id, more, morePrints, values, prints);
        if (status != BD_SUCCESS)
            return status;
        currentNode = row;
    }
}

// Every sibling from first onward is scanned, not just first itself.
bool CDomDataParser::hasPageBreak(const CXmlNode &first) {
    for (CXmlNode n = first; !n.isNull(); n = nextSibling(n)) {
        CStrBuf name;
        if (nodeName(n, name) && text(name) == "pagebreak")
            return true;
    }
    return false;
}

// A header row for g is a row whose section kind is GH and whose section name starts with the
// number g.
bool CDomDataParser::hasGroupHeaderRow(const CXmlNode &first, int g) {
    for (CXmlNode n = first; !n.isNull(); n = nextSibling(n)) {
        CStrBuf name, layout;
        if (!nodeName(n, name) || text(name) != "row")
            continue;
        n.getAttribute("layout", layout);
        int s = -1;
        const LA_SECTION *sect = sectionOfRow(text(layout), &s);
        if (sect != nullptr && std::string(sect->kind) == "GH" && leadingNumber(sect->name) == g)
            return true;
    }
    return false;
}
