// The worker's temporary files and folders ("PWKW" and a four-digit number,
// in the temporary folder), recorded as they are made so that what a worker
// leaves when it is killed is removed by a later worker.
//
// The record of a worker is the file "qkjobrunner_<host>_<pid>_<start>.run" in
// the temporary folder (0600): its holder's line (workerholder.h), then the name
// of each file or folder the worker made. A worker that ends removes its
// record; whatever it made is removed by then, or kept on purpose.
#pragma once

class CStrBuf;

namespace wk {

// A new temporary file with the extension (".qvr", ".sbx") or a new
// temporary folder, made exclusively and recorded; false when it cannot be
// made.
bool makeTempFile(const char *extension, CStrBuf &path);
bool makeTempDir(CStrBuf &path);

// Removes this worker's record.
void dropTempRecord();

// Removes what workers of this host that no longer run have left in the
// temporary folder, and their records. Only records that are private files
// of this user are read, and only temporary names directly in the folder are
// removed (links as links); a name that a running worker has recorded stays.
void removeLeftovers();

} // namespace wk
