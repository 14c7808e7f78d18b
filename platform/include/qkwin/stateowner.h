// Whose rights a program of root's works with in a state folder, and what it
// hands on to the processes it starts.
#pragma once

#include <string>
#include <string_view>

namespace qk {

// The state folder that the configured path names, decided once for it.
//
// A program that does not run as root gets the path as it is: it works there
// with its own rights. A program of root's resolves the path once, folder by
// folder without trusting a link it did not check, and decides on the folder
// it reached, which it then names by its resolved path alone:
// - root's own folder, on a way that only root (or, below its own folder,
//   the folder's user) can change, and that others may not write: it stays
//   root there;
// - a folder of another user that no one else may write, on such a way (a
//   service's state, as systemd hands it over): it becomes that user for good
//   (supplementary groups, group, user, each checked, uid 0 out of reach),
//   first opening a way down for itself where a folder above is closed to that
//   user, and hands on only the environment that the system reads
//   (handedOnVariable), with QK_ROOT naming the resolved folder;
// - anything else (others may write the folder or a folder on the way, a link
//   that someone else may change, a user that cannot reach it): it touches
//   nothing there and ends with the cause on standard error.
// A missing folder is decided on the folder that will hold it, and made by
// whoever works there.
std::string settledStateFolder(const std::string &configured);

// What a program of root that became the state folder's user said of it on
// standard error (once, when it became that user): the uid, the folder, and
// the names of the variables it did not hand on; "" when it stayed itself.
std::string stateOwnerNotice();

// Whether an entry "NAME=value" of the environment is one that the system, its
// workers and the ERP runtime read, and so is handed on by a program that
// became the state folder's user.
bool handedOnVariable(std::string_view entry);

} // namespace qk
