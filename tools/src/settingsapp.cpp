/*
 * Runs the settings dialog with a language resource module swapped in for its lifetime, and the
 * job portal pointed at the folder read from the registry when one is set. The dialog is destroyed
 * before the holder is freed, and the module that was current before is restored last.
 */
#include "settingsapp.h"

#include "csettingsdlg.h"

#include "cregistrykey.h"
#include "fileutil.h"
#include "resdll.h"

#include "qkwin/posixfile.h"
#include "qkwin/registry.h"

#include <cstring>

namespace settings {
extern const qk::ResourceTable kOwnResources;
}

namespace {

// "Load Path" of the XML line with '/' added; "" when it is not set (the
// portal is then looked for by its bare name).
std::string portalFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kXmlLineKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string folder;
    DWORD type = 0;
    bool found = qk::regReadString(key, "Load Path", folder, &type);
    RegCloseKey(key);
    // A value of another type, such as an expandable string, is ignored just like a missing one.
    if (!found || type != REG_SZ)
        return {};
    return qk::withTrailingSeparator(folder);
}

} // namespace

int runSettings() {
    HRESMODULE previous = currentResModule();
    HRESMODULE holder = nullptr;
    HRESMODULE resources = loadLanguageResDll(&settings::kOwnResources, "qksettingsres", &holder);
    setCurrentResModule(resources);

    JobPortalBinding &portal = JobPortalBinding::instance();
    std::string folder = portalFolder();
    if (!folder.empty())
        portal.setPath(folder.c_str());
    {
        CSettingsDlg dialog(resources, portal);
        dialog.doModal();
    }
    freeLanguageResDll(&holder);
    setCurrentResModule(previous);
    return 0;
}
