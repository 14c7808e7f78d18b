// The porting-set mode (6.1b or 6.1c) of the installation, and the search of object files.
#pragma once

// Decides the mode once: true when decided, false when the installation's object is missing.
bool determine_psmode();
// 1 for 6.1b, 0 for 6.1c.
int al_psmode();

// 1 and the path of the first candidate of "F_OBJ:<name>" that opens for reading, or 0 and "".
int obj_find(const char *name, char *path, int size);
// The same search for any logical name.
int _find_object(const char *logical_name, char *path, int size);
