// qksettings: the settings dialog program of the XML report integration.
// Where the window front end is built, the dialogs open in windows when a
// display is there and no UI script is set; otherwise the process's UI host
// (headless or scripted) runs them.
#include "settingsapp.h"

#include "qkwin/program.h"

#ifdef QK_HAVE_UIWX
#include "qksettings_icon.xpm.h"
#include "qkwin/uiwx.h"

#include <cstdlib>
#include <memory>
#endif

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(
            argc, argv, "qksettings",
            "usage: qksettings\n"
            "  The settings dialog of the XML report integration: the request service's port, logging,\n"
            "  the report server's web address, the report folder names and the stored passwords.\n"
            "  Logging on needs an enterprise-server account with administrative rights.\n"))
        return 0;
#ifdef QK_HAVE_UIWX
    std::unique_ptr<qk::WxUiHost> window;
    const char *script = std::getenv("QK_UI_SCRIPT");
    if (!script || !*script) {
        window = qk::WxUiHost::create();
        if (window) {
            window->setIcon(kSettingsIcon);
            qk::setUiHost(window.get());
        }
    }
    int result = runSettings();
    qk::setUiHost(nullptr);
    return result;
#else
    return runSettings();
#endif
}
