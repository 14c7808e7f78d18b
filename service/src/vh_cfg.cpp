// CVh_cfg: the service's settings in the registry.
#include "vh_cfg.h"

#include "vhreg.h"

namespace {

constexpr const char *kServerMain = "ServerMain";

// A value that is missing or cannot be read as 4 bytes is written back with its default.
void readOrWriteBack(const char *name, int &value, int fallback) {
    value = fallback;
    if (!RegIntGet(kServerMain, name, &value)) {
        value = fallback;
        RegIntSet(kServerMain, name, fallback);
    }
}

} // namespace

CVh_cfg::CVh_cfg() { GetParametersFromRegistry(); }

CVh_cfg &CVh_cfg::operator=(const CVh_cfg &other) {
    debugLevel_ = other.debugLevel_;
    listeningPort_ = other.listeningPort_;
    return *this;
}

void CVh_cfg::GetParametersFromRegistry() {
    readOrWriteBack("DebugLevel", debugLevel_, kDefaultDebugLevel);
    readOrWriteBack("ListeningPort", listeningPort_, kDefaultListeningPort);
}

void CVh_cfg::SetParametersToRegistry() {
    RegIntSet(kServerMain, "DebugLevel", debugLevel_);
    RegIntSet(kServerMain, "ListeningPort", listeningPort_);
}
