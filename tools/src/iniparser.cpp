/*
 * Reads the configurator's INI text into four sections: Folders, FolderIDs, Groups and Users. Each
 * section is a list of NUL-ended lines with a read position. The constructor reads the sections in
 * that order and stops at the first one that runs out of memory, so the sections after it stay
 * empty. Each GetNext method takes the line at the position through current(), checks and splits
 * it, and logs a reason when it fails. It calls next() only when the line is accepted, so a
 * rejected line leaves the position where it was. Users lines are logged with the password
 * replaced by a mask.
 */
#include "iniparser.h"

#include "qkwin/profile.h"

#include <cstring>
#include <new>

namespace {

// Only spaces are trimmed, not tabs; an empty or all-space text gives "". Example: "  a b " gives
// "a b".
std::string trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// A fixed mask replaces the whole value, so neither the password nor its length reaches the log.
constexpr const char *kMask = "******";

// A Users line as it may be logged: the password left out.
std::string maskedUserLine(std::string_view key) { return std::string(key) + "=" + kMask; }

} // namespace

IniParser::IniParser(const std::string &text, CfgLog &log) : log_(log) {
    readSection(text, "Folders", folders_, "IniParser : locate memory for folders name/value pairs failed") &&
        readSection(text, "FolderIDs", folderIds_,
                    "IniParser : locate memory for folderIDs name/value pairs failed") &&
        readSection(text, "Groups", groups_, "IniParser : locate memory for group name and rights failed") &&
        readSection(text, "Users", users_, "IniParser : locate memory for users name/value pairs failed");
}

namespace {

// What the log says when a section does not fit the buffer it is first read
// into, for each time the buffer doubles.
const char *growLine(const char *section) {
    // Any name other than the first three gets the Users text.
    if (std::strcmp(section, "Folders") == 0)
        return "IniParser : Memory size (%lu) is not big enough for folders name/value pairs.";
    if (std::strcmp(section, "FolderIDs") == 0)
        return "IniParser : Memory size (%lu) is not big enough for folderIDs name/value pairs.";
    if (std::strcmp(section, "Groups") == 0)
        return "IniParser : Memory size (%lu) is not big enough for folders group name and rights.";
    return "IniParser : Memory size (%lu) is not big enough for users name/value pairs.";
}

} // namespace

bool IniParser::readSection(const std::string &text, const char *name, Section &section,
                            const char *failLine) {
    // Each entry is followed by a NUL, which gives the NUL-separated form that current() walks;
    // only bad_alloc is caught.
    std::string list;
    try {
        for (const std::string &entry : qk::profileSection(text, name))
            list.append(entry).push_back('\0');
    } catch (const std::bad_alloc &) {
        log_.write("%s", failLine);
        return false;
    }
    // The section is read into a buffer that starts at kFirstBufferSize and
    // doubles while the list (and its closing NUL) fills it.
    for (size_t size = kFirstBufferSize; list.size() >= size - 2; size *= 2)
        log_.write(growLine(name), static_cast<unsigned long>(size));
    section.list = std::move(list);
    return true;
}

bool IniParser::current(const Section &section, std::string_view &line, std::string_view &key,
                        std::string_view &value) const {
    // Running past the end of the list is the normal way a section runs out.
    if (section.pos >= section.list.size())
        return false;
    std::string_view rest(section.list);
    rest.remove_prefix(section.pos);
    line = rest.substr(0, rest.find('\0'));
    // Only the first '=' splits, so "a=b=c" gives the key "a" and the value "b=c".
    size_t eq = line.find('=');
    // An empty line or one without '=' also gives false, and since the position is not moved,
    // every later call on that section gives false too.
    if (line.empty() || eq == std::string_view::npos)
        return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

bool IniParser::splitValue(const char *sectionName, std::string_view quoted, std::string_view value,
                           std::string &first, std::string &second) {
    // Only the first comma splits. Example: "Admins , read,write" gives "Admins" and "read,write".
    size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        log_.write("IniParser : The %s line has no ','. \"%.*s\"", sectionName,
                   static_cast<int>(quoted.size()), quoted.data());
        return false;
    }
    first = trimmed(value.substr(0, comma));
    second = trimmed(value.substr(comma + 1));
    return true;
}

// The folder path is the value as written, untrimmed; the key is only a label and is not returned.
bool IniParser::GetNextFolder(std::string &folderPath) {
    log_.write("GetNextFolder start");
    std::string_view line, key, value;
    if (!current(folders_, line, key, value))
        return false;
    std::string quoted(line);
    if (value.empty()) {
        log_.write("IniParser : The folder line has no folder name. \"%s\"", quoted.c_str());
        return false;
    }
    if (value.size() >= kPartSize) {
        log_.write("IniParser : GetNextFolder has not enough buffer to hold the folder name. \"%s\"",
                   quoted.c_str());
        return false;
    }
    folderPath.assign(value);
    next(folders_, line);
    log_.write("GetNextFolder end");
    return true;
}

bool IniParser::GetNextFolderID(std::string &folderPath, std::string &regKey, std::string &valueName) {
    log_.write("GetNextFolderID start");
    std::string_view line, key, value;
    if (!current(folderIds_, line, key, value))
        return false;
    std::string quoted(line);
    // The key is the folder path, and the value splits into the registry key and the value name.
    // Example: "A\\B=SOFTWARE\\X, Id".
    std::string path = trimmed(key), regPart, namePart;
    if (!splitValue("FolderIDs", line, value, regPart, namePart))
        return false;
    // The first part that is too long, in this order, is the one named in the log.
    const char *tooLong = path.size() >= kPartSize       ? "folder name"
                          : regPart.size() >= kPartSize  ? "registry key name"
                          : namePart.size() >= kPartSize ? "registry value name"
                                                         : nullptr;
    if (tooLong) {
        log_.write("IniParser : GetNextFolderID has not enough buffer to hold the %s. \"%s\"", tooLong,
                   quoted.c_str());
        return false;
    }
    folderPath = std::move(path);
    regKey = std::move(regPart);
    valueName = std::move(namePart);
    next(folderIds_, line);
    log_.write("GetNextFolderID end");
    return true;
}

bool IniParser::GetNextGroup(std::string &name, std::string &rights) {
    log_.write("GetNextGroup start");
    std::string_view line, key, value;
    if (!current(groups_, line, key, value))
        return false;
    std::string quoted(line);
    // An empty value gets its own message here, before splitValue could report a missing comma.
    if (value.empty()) {
        log_.write("IniParser : The group line has no group name. \"%s\"", quoted.c_str());
        return false;
    }
    std::string namePart, rightsPart;
    if (!splitValue("Groups", line, value, namePart, rightsPart))
        return false;
    const char *tooLong = namePart.size() >= kPartSize     ? "group name"
                          : rightsPart.size() >= kPartSize ? "group rights"
                                                           : nullptr;
    if (tooLong) {
        log_.write("IniParser : GetNextGroup has not enough buffer to hold the %s. \"%s\"", tooLong,
                   quoted.c_str());
        return false;
    }
    name = std::move(namePart);
    rights = std::move(rightsPart);
    next(groups_, line);
    log_.write("GetNextGroup end");
    return true;
}

bool IniParser::GetNextUser(std::string &name, std::string &password, std::string &group) {
    log_.write("GetNextUser start");
    std::string_view line, key, value;
    if (!current(users_, line, key, value))
        return false;
    // A Users line holds a password: the log quotes it without.
    std::string quoted = maskedUserLine(key);
    // The user name comes from the key, and the value splits at its first comma, so a password
    // that holds a comma is cut there and loses its outer spaces.
    std::string userPart = trimmed(key), passwordPart, groupPart;
    // The masked line is passed as the quote, so splitValue's log line never shows the password.
    if (!splitValue("Users", quoted, value, passwordPart, groupPart))
        return false;
    // User parts are measured against kUserPartSize, not kPartSize.
    const char *tooLong = userPart.size() >= kUserPartSize       ? "user name"
                          : passwordPart.size() >= kUserPartSize ? "password"
                          : groupPart.size() >= kUserPartSize    ? "group name"
                                                                 : nullptr;
    if (tooLong) {
        log_.write("IniParser : GetNextUser has not enough buffer to hold the %s. \"%s\"", tooLong,
                   quoted.c_str());
        return false;
    }
    name = std::move(userPart);
    password = std::move(passwordPart);
    group = std::move(groupPart);
    // The position moves only after every check has passed; all the outputs are set before it.
    next(users_, line);
    log_.write("GetNextUser end");
    return true;
}
