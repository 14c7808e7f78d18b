// The database layer's resources, loaded at logon.
#pragma once

// Registers the db_resource table, loads lib/defaults/db_resource and $USR_DBC_RES, and applies
// the defaults that depend on the values read.
int dbc_load_resources();
void dbc_resources_reset_for_test();
