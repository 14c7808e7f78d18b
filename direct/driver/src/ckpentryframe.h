// What the driver's own entry points do beyond checking their arguments:
// capability answers, logon with its prompt modes, the database name, the
// join options and the profile dialog of KelmShowDBPDlg.
#pragma once

#include "qkengine/sqldriver.h"

#include <cstdint>

// The answer to a capability of SQLGetCapability.
uint32_t capabilityAnswer(uint32_t capability);

// The prompt mode of a logon: 0 silent, 1 silent then the dialog, other the
// dialog at once. options (may be null) is read up to its size, at most 12
// bytes.
uint16_t promptModeOf(uint16_t noPrompt, const SQLLogonOptions *options);
// Logs on: a new session in *server (null on failure).
SQLResult logOnServer(SQLLogonRecord *record, SQLServerHandle *server, const char *password,
                      uint16_t noPrompt, const SQLLogonOptions *options, char *errorText);
// Logs off and deletes the session.
void logOffServer(SQLServerHandle server);

// Text 13310 in a new slot 0 of names: 0 and a count of 1, else 2 and 0.
SQLResult fetchDatabaseName(char **names, uint16_t *count);
void freeDatabaseName(char **names, uint16_t count);

// The eight join options in the engine's array (never more than capacity
// records; count says how many).
SQLResult fetchJoinOptions(SQLJoinOptionRecord **options, uint16_t capacity, uint16_t *count);
void freeJoinOptions(SQLJoinOptionRecord **options, uint16_t count);

// The profile dialog on empty data: its end code.
int showProfileDialog();
