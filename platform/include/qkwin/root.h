// The machine-state folder $QK_ROOT and its own folders.
#pragma once

#include <string>

namespace qk {

// The state folder: $QK_ROOT, or ~/.local/state/qk when unset. Under a test
// harness (QK_REQUIRE_ROOT set) an unset QK_ROOT aborts the process, so no test
// touches a real machine's state. The folder is created 0700 on first use.
// Every program passes here before it touches its state: a program of root's
// decides there whose rights it works with (settledStateFolder) and then
// names the folder by its resolved path.
std::string stateRoot();

// stateRoot() + "/" + sub, created (with its parents) 0700 when missing. A
// folder of the state that is a symbolic link, or no folder, is never
// followed: the program ends with the cause.
std::string stateDir(const std::string &sub);

} // namespace qk
