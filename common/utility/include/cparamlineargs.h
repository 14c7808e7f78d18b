// Command-line arguments of the form dash, name, value: parsed from a
// command line (the host reads its parent's process id this way) and turned
// back into command-line text (the bridge builds the host's command line).
// Names compare without regard to case; adding a name again replaces it.
#pragma once

#include "piarray.h"
#include "sstring.h"
#include "sstringci.h"

class CParamLineArgs {
  public:
    CParamLineArgs() = default;
    explicit CParamLineArgs(const SAnsiString &commandLine) { parse(commandLine); }
    virtual ~CParamLineArgs() = default;

    // Replaces the arguments by those of the text; an empty text changes
    // nothing. The first token is the program name; "-name value" pairs
    // follow (all leading dashes dropped from the name; a value that starts
    // with a dash is the next name); other tokens are skipped.
    void parse(const SAnsiString &commandLine);
    // Empties the arguments; the program name stays.
    void clear();
    // The index of the name, or -1.
    int find(const SAnsiString &name) const;
    bool getValue(const SAnsiString &name, SAnsiString &value) const;
    bool remove(const SAnsiString &name);
    // Replaces an argument of the same name, appending the new one at the end.
    void add(const SAnsiString &name, const SAnsiString &value);
    // The program name and the arguments as command-line text; a text with
    // a blank is quoted, every item is followed by a blank.
    void getCommandLine(SAnsiString &text) const;

    const SAnsiString &getProgramName() const noexcept { return m_programName; }
    int getCount() const noexcept { return m_names.GetSize(); }

  private:
    PIArray<SAnsiStringCI> m_names;
    PIArray<SAnsiStringCI> m_values;
    SAnsiString m_programName;
};
