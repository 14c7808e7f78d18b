// The bridge's ORB manager: its first acquisition reads the bridge settings.
// The bridge's ORB only calls out: it starts no adapter, so it listens
// nowhere, and every remote call is bounded by the call timeout.
#pragma once

#include "corbmanager.h"

COrbManager &getBridgeOrbManager();

// The ORB options of the bridge: the bound of a remote call.
OrbOptions bridgeOrbOptions();
