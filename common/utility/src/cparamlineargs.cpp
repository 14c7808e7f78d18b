/*
 * Parses a command line into a program name and an ordered list of named options with values, and
 * rebuilds a command line from them. parse splits at blanks and line ends while honouring double
 * quotes, takes the first token as the program name, and pairs each token starting with '-' with
 * the next token unless that one also starts with '-'. add replaces a name that is already
 * present, so each name appears once, at the position of its latest addition.
 */
#include "cparamlineargs.h"

#include "sassert_hook.h"
#include "sstrtok.h"

namespace {

const char kModule[] = "cparamlineargs";

// Appends an item and a blank; an item with a blank is quoted unless it
// already starts with a quote.
void appendItem(SAnsiString &text, const SAnsiString &item) {
    if (item.isEmpty())
        return;
    // A non-zero character at findChar's result means a blank was found; for example, my file is
    // written as "my file" followed by a blank.
    bool quote = *item.findChar(SAnsiChar(' ')) != 0 && *item.c_str() != '"';
    if (quote)
        text.append("\"");
    text.append(item);
    text.append(quote ? "\" " : " ");
}

} // namespace

void CParamLineArgs::parse(const SAnsiString &commandLine) {
    // An empty command line returns before clear, so the earlier contents are kept.
    if (commandLine.isEmpty())
        return;
    clear();
    PIArray<SAnsiString> tokens;
    SplitTokens(commandLine, tokens, " \t\r\n", true);
    if (tokens.IsEmpty())
        return;
    m_programName = tokens[0];
    if (m_programName.isEmpty())
        utilityAssert(kModule, "!m_programName.isEmpty()");
    for (int i = 1; i < tokens.GetSize(); i++) {
        const SAnsiString &token = tokens[i];
        // Tokens that neither start with '-' nor serve as a value are dropped: "prog a -x 1 b"
        // gives only x with value 1.
        if (token.isEmpty() || *token.c_str() != '-')
            continue;
        const char *p = token.c_str();
        while (*p == '-')
            p++;
        // Leading dashes are stripped, so "--out" and "-out" both give out; a token made only of
        // dashes keeps itself as the name.
        SAnsiString name = *p ? SAnsiString(p) : token;
        SAnsiString value;
        if (i + 1 < tokens.GetSize() && !tokens[i + 1].isEmpty() && *tokens[i + 1].c_str() != '-')
            value = tokens[++i];
        add(name, value);
    }
}

void CParamLineArgs::clear() {
    m_names.RemoveAll();
    m_values.RemoveAll();
}

int CParamLineArgs::find(const SAnsiString &name) const {
    for (int i = 0; i < m_names.GetSize(); i++)
        if (m_names[i] == name.c_str())
            return i;
    return -1;
}

bool CParamLineArgs::getValue(const SAnsiString &name, SAnsiString &value) const {
    int i = find(name);
    if (i < 0)
        return false;
    value = m_values[i];
    return true;
}

bool CParamLineArgs::remove(const SAnsiString &name) {
    int i = find(name);
    if (i < 0)
        return false;
    m_names.RemoveAt(i);
    m_values.RemoveAt(i);
    return true;
}

void CParamLineArgs::add(const SAnsiString &name, const SAnsiString &value) {
    // Removing first moves a repeated name to the end, holding its newest value.
    remove(name);
    m_names.Add(SAnsiStringCI(name));
    m_values.Add(SAnsiStringCI(value));
}

void CParamLineArgs::getCommandLine(SAnsiString &text) const {
    SAnsiString out;
    appendItem(out, m_programName);
    for (int i = 0; i < m_names.GetSize(); i++) {
        // Names are always written with a single '-'; appendItem writes nothing for an empty
        // value.
        out.append("-");
        out.append(m_names[i]);
        out.append(" ");
        appendItem(out, m_values[i]);
    }
    text = out;
}
