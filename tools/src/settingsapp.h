// The settings dialog program: its texts and dialogs (a language data file
// qksettingsres replaces the compiled-in ones when present), the job portal
// found through "Load Path", and the main dialog. Returns the exit code.
#pragma once

int runSettings();
