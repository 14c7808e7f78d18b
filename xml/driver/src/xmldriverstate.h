// What the XML report driver keeps for the whole process: its settings (read
// at every SQLInitPhysicalDatabase from the XML line's settings key), its log
// "DBAccess", its texts (the language data file "qkxmldriverres", else its
// own), the mapping of its statuses to engine results, and the bindings of
// the libraries it loads by name.
//
// Settings: "Load Path" (the folder of the bound libraries; else the driver's
// own folder), "Temp Path" (the folder of temporary files and folders; else
// the system's), "Log Path" and "Logging Level" (the driver log; 0 or missing:
// no log). Every message of the log is written at level 1.
#pragma once

#include "qkengine/sqldriver.h"

#include <cstdint>
#include <string>

// Reads the settings, opens the log and points the bindings at the load
// folder (SQLInitPhysicalDatabase).
void readDriverSettings();
// Closes the log (SQLTermPhysicalDatabase).
void closeDriverLog();

// The temporary folder ending with '/', or null for the system's.
const char *driverTempFolder();
// The folder the libraries are loaded from ("" for bare names).
std::string driverLoadFolder();

// A message at level 1 of the driver log (nothing when there is no log).
void driverLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The driver's text of an id ("" when it has none).
std::string driverText(unsigned id);
// The driver's texts (the language data file, else its own): for the dialog.
const void *driverResources();

// The engine's result of a status, its text (id status + 18000, at most 254
// characters) into the error-text buffer (when given).
SQLResult setDriverError(int status, char *errorText);

// The extractors' texts of a failure into the driver log.
void logLayoutError(uint32_t converter, uint16_t status);
void logBodyError(uint32_t converter, uint16_t status);
