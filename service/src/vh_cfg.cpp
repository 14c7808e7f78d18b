// CVh_cfg: the service's settings in the registry.
#include "vh_cfg.h"

#include "vh_msg.h"
#include "vhreg.h"
#include "vhsettings.h"

#include <string>

namespace {

constexpr const char *kServerMain = "ServerMain";

// A value that is missing is written back with its default. One of another type is left as the
// administrator wrote it and the default is used; reportWrongType tells the event log so.
void readOrWriteBack(const char *name, int &value, int fallback, bool reportWrongType) {
    VhDwordSetting setting = VhReadDword(kServerMain, name);
    value = setting.state == VhSetting::Present ? static_cast<int>(setting.value) : fallback;
    if (setting.state == VhSetting::Missing)
        RegIntSet(kServerMain, name, fallback);
    else if (setting.state == VhSetting::WrongType && reportWrongType)
        VhReportWrongType(kVhCategoryServerMain, kServerMain, name, setting.stored, "a DWORD",
                          std::to_string(fallback) + " is used");
}

} // namespace

CVh_cfg::CVh_cfg() { GetParametersFromRegistry(); }

CVh_cfg &CVh_cfg::operator=(const CVh_cfg &other) {
    debugLevel_ = other.debugLevel_;
    listeningPort_ = other.listeningPort_;
    return *this;
}

void CVh_cfg::GetParametersFromRegistry() {
    readOrWriteBack("DebugLevel", debugLevel_, kDefaultDebugLevel, true);
    // The service refuses to start on a port of the wrong type (see ValeHarbordInit): no default here.
    readOrWriteBack("ListeningPort", listeningPort_, kDefaultListeningPort, false);
}

void CVh_cfg::SetParametersToRegistry() {
    RegIntSet(kServerMain, "DebugLevel", debugLevel_);
    RegIntSet(kServerMain, "ListeningPort", listeningPort_);
}
