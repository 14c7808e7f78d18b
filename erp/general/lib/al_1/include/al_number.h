// Reading numbers written as text.
#pragma once

// A decimal number ("." or "," as separator, optional exponent); 0 for a text that is no number.
double al_atof(const char *text);
