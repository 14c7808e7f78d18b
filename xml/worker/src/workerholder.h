// The line that names a worker process in the files it leaves for other
// workers (its lock files and the record of its temporary files): host name,
// process id and the process's start time, so that a worker on the same host
// can tell whether the one that wrote it still runs.
#pragma once

#include <string>

namespace wk {

// This process's line, with its line end.
const std::string &holderLine();
// The same three parts joined by "_", for a file name.
std::string holderTag();

enum class Holder { Ours, Alive, Gone, Unknown };

// Whose line it is (without its line end): Gone for a process of this host
// that no longer runs (or whose id another process has taken since), Unknown
// for another host or a line that names no process.
Holder holderOf(const std::string &line);

// The first line of a file, without its line end ("" when there is none).
std::string firstLine(const std::string &file);

} // namespace wk
