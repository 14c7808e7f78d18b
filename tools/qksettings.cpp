// qksettings: the settings dialog program of the XML report integration.
#include "settingsapp.h"

int main() { return runSettings(); }
