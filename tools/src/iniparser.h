// IniParser: the configurator's file, its sections read from the text that
// was read once and checked, as the profile functions read a file. Each
// getter gives the next line of its section and false at its end or at a bad
// line (which it logs and does not skip).
#pragma once

#include "cfglog.h"

#include <cstddef>
#include <string>
#include <string_view>

class IniParser {
  public:
    // Buffer sizes: the first read of a section, and the limits of the parts.
    static constexpr std::size_t kFirstBufferSize = 3900;
    static constexpr std::size_t kPartSize = 520;
    static constexpr std::size_t kUserPartSize = 260;

    // Reads the sections Folders, FolderIDs, Groups and Users of the text.
    IniParser(const std::string &text, CfgLog &log);

    bool GetNextFolder(std::string &folderPath);
    bool GetNextFolderID(std::string &folderPath, std::string &regKey, std::string &valueName);
    bool GetNextGroup(std::string &name, std::string &rights);
    bool GetNextUser(std::string &name, std::string &password, std::string &group);

  private:
    struct Section {
        std::string list; // "key=value" strings, NUL-separated
        std::size_t pos = 0;
    };
    // False when memory ran out (the section then stays empty).
    bool readSection(const std::string &text, const char *name, Section &section, const char *failLine);
    // The current line split at its '='; false at the end or without '='.
    bool current(const Section &section, std::string_view &line, std::string_view &key,
                 std::string_view &value) const;
    // The value's two parts around its first ',', trimmed; false (logged) without one.
    bool splitValue(const char *sectionName, std::string_view quoted, std::string_view value,
                    std::string &first, std::string &second);
    void next(Section &section, std::string_view line) { section.pos += line.size() + 1; }

    CfgLog &log_;
    Section folders_, folderIds_, groups_, users_;
};
