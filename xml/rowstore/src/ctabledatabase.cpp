#include "ctabledatabase.h"

#include "xmruntime.h"

CTableDatabase::CTableDatabase() { loadText(kTextNoError, lastError_); }

void CTableDatabase::setError(unsigned int id, const char *arg) {
    CStrBuf text;
    if (!loadText(kTextErrorPrefix, lastError_) || !loadText(id, text))
        return;
    CStrBuf formatted;
    if (formatted.formatArgs3(text.getText(), arg, nullptr, nullptr))
        lastError_.append(formatted.getText());
}
