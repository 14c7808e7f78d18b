// Test hook of the locale module: forgets the loaded character sets, locales and mapping tables
// and makes the built-in default locale and tables current again.
#pragma once

void tss_locale_reset_for_test();
