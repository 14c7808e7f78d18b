// Enumerates the files that match one wildcard pattern across an ordered list
// of folders, one folder after the other. The list comes from the caller and
// may be extended with the product folder below the Windows folder, the
// system folder and the folders of PATH. Nothing throws but memory
// exhaustion: a folder that is missing or holds no match yields nothing.
#pragma once

#include "piarray.h"
#include "sstring.h"

#include "qkwin/types.h"

class PWFileSearch {
  public:
    PWFileSearch() = default;
    PWFileSearch(const PWFileSearch &) = delete;
    PWFileSearch &operator=(const PWFileSearch &) = delete;
    virtual ~PWFileSearch();

    // Prepares a search without opening anything; true. A search still open
    // is continued first by Next, so use a fresh object for each search.
    bool Start(const SAnsiString &pattern, const PIArray<SAnsiString> &directories, bool addSystemFolders,
               bool addPath, bool returnDotEntries = false);
    // The next match (its name, or the folder joined with it); false when
    // every folder is exhausted.
    bool Next(SAnsiString &name, bool fullPath);

    // The first match in a folder (an open search is closed first).
    bool FindFirst(const SAnsiString &directory, SAnsiString &name);
    // The next match in the open folder; false at its end (the search stays open).
    bool FindNext(SAnsiString &name);
    bool IsOpen() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    void Close();

    // The folder, a '/' unless it is empty or already ends in a separator,
    // then the name.
    static SAnsiString join(const SAnsiString &directory, const SAnsiString &name);
    // Appends the pieces of text between separators: an empty piece too (it
    // searches the current folder), except after the last separator.
    static void splitList(const SAnsiString &text, char separator, PIArray<SAnsiString> &list);

  private:
    bool skipped(const char *name) const;

    SAnsiString m_pattern;
    PIArray<SAnsiString> m_directories;
    SAnsiString m_current;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_returnDots = false;
};
