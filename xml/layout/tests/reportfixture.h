// Builds whole ERP report files (layout and body in one document) for the
// tests: one realistic base that each test mutates (remove or blank an
// attribute, drop an element, add one) before writing it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace laytest {

struct XmlElem {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<XmlElem> children;
    std::string text;

    XmlElem() = default;
    explicit XmlElem(std::string n) : name(std::move(n)) {}

    XmlElem &set(const std::string &attr, const std::string &value);
    const std::string *get(const std::string &attr) const;
    void remove(const std::string &attr);
    XmlElem &add(XmlElem child);
    // The first element below this one (at any depth, document order) that
    // matches every step of a path like "head/layout[id=detail.1]/lline".
    XmlElem *select(const std::string &path);
    // Removes the first child (at any depth) that matches the last step.
    bool erase(const std::string &path);
};

// The base report: RH, PH with date and page specials and a box drawn with
// line characters, GH and GF for two sort levels, a Detail with long,
// double, date, string, text and enumerated fields, a label, a record count,
// a summary, PF and RF; and a body with rows for them.
XmlElem baseReport();

// Large layouts, for the costs of an extraction: the base report with one
// more Detail layout (or more of them) that holds
// - one line of n texts;
XmlElem reportWithLongLine(int n);
// - n String fields of names of their own, 100 to a line: n more database
//   fields;
XmlElem reportWithFields(int n);
// - n String fields whose names share their first 70 characters, 100 to a
//   line: n database names too long for a column, all cut to the same 63;
XmlElem reportWithLongNames(int n);
// - n Detail layouts of one text each.
XmlElem reportWithLayouts(int n);

// A text as the document text holds it: '&', '<', '>' and '"' as predefined
// references, with apostrophes '\'' too.
std::string escape(const std::string &text, bool apostrophes = false);

// The document text; prolog adds anything between the XML declaration and the
// root (a DOCTYPE, for instance). Values are UTF-8.
std::string toXml(const XmlElem &root, const std::string &prolog = "");

// The document with an internal entity of 100 KB declared and referred to
// 9,000 times in the root's attribute attr: about 145 KB of text that would
// expand to 900 MB.
std::string withAmplifiedEntity(const XmlElem &root, const std::string &attr);

// Writes the document to path; false on failure.
bool writeReport(const std::string &path, const XmlElem &root, const std::string &prolog = "");

} // namespace laytest
