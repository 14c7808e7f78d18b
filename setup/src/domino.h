// Domino: the Lotus folders in the layer's Path for the configuration
// library, that library bound by path, and the registry mapping through
// which the Domino web server learns a virtual directory.
#pragma once

#include "actiondatafile.h"
#include "msihelpers.h"

#include "qkwin/library.h"

#include <mutex>

typedef long (*NotesCfgEntry)();

// The process-wide Domino state. Its add step runs once, before the first
// Domino step (nothing happens when the library is loaded); release() undoes
// it and frees the configuration library.
class DominoConfig {
  public:
    static DominoConfig &instance();
    void addPathEntries();
    void release();

    bool notesAdded = false;
    bool dominoAdded = false;
    HMODULE library = nullptr;
    NotesCfgEntry configNotes = nullptr;
    NotesCfgEntry createVirtualDir = nullptr;
    NotesCfgEntry removeVirtualDir = nullptr;
    NotesCfgEntry restartDominoWebServer = nullptr;
    NotesCfgEntry unConfigNotes = nullptr;

  private:
    std::once_flag added_;
};

bool SetLotusPathEntries(bool add, const char *key);
bool SetPathEntry(const char *variable, const char *folder, bool add);
UINT LoadNotesCfg(MSIHANDLE h, const char *path);
long RunConfigNotes();
long RunUnConfigNotes();
UINT AddDominoMapping(const char *name, const char *folder);
UINT ConfigNotes(MSIHANDLE h, CActionDataFile &file, int mode);
