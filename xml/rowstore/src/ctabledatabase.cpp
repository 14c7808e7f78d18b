/*
 * Keeps the handle's last error text, built from loaded message texts: it starts as the no-error
 * text, setError replaces it with the error prefix and a formatted message, and appendError adds a
 * blank and a further message to it.
 */
#include "ctabledatabase.h"

#include "xmruntime.h"

CTableDatabase::CTableDatabase() { loadText(kTextNoError, lastError_); }

void CTableDatabase::setError(unsigned int id, const char *arg, const char *arg2) {
    CStrBuf text;
    // The prefix goes into lastError_ first, so if the text of id cannot be loaded or formatted,
    // the prefix alone is left as the error.
    if (!loadText(kTextErrorPrefix, lastError_) || !loadText(id, text))
        return;
    CStrBuf formatted;
    if (formatted.formatArgs3(text.getText(), arg, arg2, nullptr))
        lastError_.append(formatted.getText());
}

void CTableDatabase::appendError(unsigned int id, const char *arg) {
    CStrBuf text, formatted;
    if (loadText(id, text) && formatted.formatArgs3(text.getText(), arg, nullptr, nullptr) &&
        lastError_.appendChar(' '))
        lastError_.append(formatted.getText());
}
