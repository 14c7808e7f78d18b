// The series of Excel add-in values under a HKCU key: OPEN, OPEN1, OPEN2, ...
#pragma once

#include <string>

// The first name of the series without a value ("OPEN" without the key).
std::string FindFreeOpenValueName(const char *key);
// Deletes the values that name the add-in (without case); the later ones move down.
void RemoveAddinOpenValues(const char *key, const char *addin);
