// Resets of the runtime's process-wide state, for the unit tests only.
#pragma once

struct res_entry;

void al_init_reset_for_test();
void al_log_reset_for_test();
void al_user_reset_for_test();
void al_resource_reset_for_test();
void al_explode_reset_for_test();
res_entry *al_user_table();
