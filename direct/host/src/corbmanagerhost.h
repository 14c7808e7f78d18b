// The host's ORB manager: its first acquisition reads the host settings, and
// its ORB listens only on a Unix socket of our user's, never on TCP.
#pragma once

#include "corbmanager.h"

COrbManager &getOrbManager();

// The ORB options of this process: the one Unix endpoint.
OrbOptions hostOrbOptions();
