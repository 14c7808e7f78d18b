#include "kbframework.h"

#include "cbridgesettings.h"

#include "qkwin/clock.h"

#include <string>

namespace {
// Longest wait for one remote call, in system milliseconds; the slowest call
// is a query that the ERP database server runs in full.
const unsigned kCallTimeoutMs = 600000;
} // namespace

OrbOptions bridgeOrbOptions() { return {{"clientCallTimeOutPeriod", std::to_string(kCallTimeoutMs)}}; }

COrbManager &getBridgeOrbManager() {
    static COrbManager manager([] { getBridgeSettings().read(); }, bridgeOrbOptions);
    return manager;
}
