// Resets of the process-wide state of the timing, porting-set and shared-memory modules, for
// the unit tests only.
#pragma once

void al_chkpnt_reset_for_test();
void al_psmode_reset_for_test();
void al_shm_reset_for_test();
