// The window front end of the UI host: dialog models shown as wxWidgets
// dialogs. Built (as the library qkuiwx, with QK_HAVE_UIWX defined for its
// users) only where CMake finds wxWidgets; programs whose job is their window
// link it and choose it when a display is there and no UI script is set.
#pragma once

#include "qkwin/uihost.h"

#include <memory>

namespace qk {

class WxUiHost : public UiHost {
  public:
    // Starts the toolkit; null when there is no display to open.
    static std::unique_ptr<WxUiHost> create();
    ~WxUiHost() override;

    // The icon of every dialog (large and small, and what a minimised dialog
    // shows), as XPM data; null for the toolkit's default.
    void setIcon(const char *const *xpm) { icon_ = xpm; }

    // Lays the model's controls out at their resource positions (dialog units)
    // and runs it modally; handlers run as the user acts, and control states
    // follow the model after each of them.
    int runDialog(DialogModel &dialog) override;
    int messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) override;

  private:
    WxUiHost() = default;
    const char *const *icon_ = nullptr;
};

// True when a window system display is named in the environment.
bool hasDisplay();

} // namespace qk
