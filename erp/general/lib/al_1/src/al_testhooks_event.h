// Reset of the event reporter's process-wide state, for the unit tests only.
#pragma once

void ev_reset_for_test();
