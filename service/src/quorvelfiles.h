// The integration library's settings and received files.
#pragma once

#include <string>

namespace quorvel {

// DllPath, or the folder of this library.
std::string dllPath();

// Creates a new empty received file "<folder>/k2q<nine digits>.xml" (0600,
// exclusively) in TempDir's folder and returns its path; "" when none could
// be made, with the path and the system's reason in problem. The numbers start
// from the process id, so services on one folder rarely meet; a name taken is
// passed over.
std::string createReceivedFile(std::string &problem);

// The received file's name for folder and number: "<folder>/k2q%09d.xml",
// without folder and '/' for an empty folder.
std::string receivedFileName(const std::string &folder, long long number);

// The number the names start from: the process id shifted left by 16 plus
// 19744, as a 32-bit value; 0 when that is not positive.
long long firstReceivedNumber(int processId);

// RemoveTempFile, written back as 1 when missing.
int removeTempFile();

// MaxKeptMB in bytes: what the received files that failed requests keep may have together.
long long maxKeptBytes();

// Keeps the received file of a request that failed for the administrator, within MaxKeptMB: the file is
// made read-only, the mark of a kept file (those of requests still being served stay writable and are
// never counted), and the oldest kept files of its folder are removed until all fit the bound, a warning
// event naming them. A file larger than the bound alone is removed instead; the event says so, and so
// does the text returned for the reply ("" when the file was kept, or is gone).
std::string keepFailedFile(const std::string &path);

} // namespace quorvel
