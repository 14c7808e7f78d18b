/*
 * PrivateTexts duplicates up to kMaxTexts caller texts with qk::mallocCopy and frees them when
 * destroyed. PrivateResult owns a kSize buffer standing in for the caller's, and copyCut copies it
 * back.
 */
#include "privatecopy.h"

#include "portalreply.h"

#include "qkwin/heap.h"

#include <cstdlib>
#include <cstring>

PrivateTexts::PrivateTexts(std::initializer_list<const char *> texts) {
    size_t i = 0;
    for (const char *text : texts) {
        // A fifth text is not copied and marks the whole set failed.
        if (i == kMaxTexts) {
            ok_ = false;
            break;
        }
        if (text != nullptr && (copies_[i] = qk::mallocCopy(text)) == nullptr)
            ok_ = false;
        ++i;
    }
}

PrivateTexts::~PrivateTexts() {
    for (char *copy : copies_)
        std::free(copy);
}

PrivateResult::PrivateResult(char *buffer, uint16_t size)
    : caller_(buffer), callerSize_(size), given_(buffer != nullptr && size > 0) {
    if (!given_)
        return;
    // Clearing the caller's buffer at once means that every failing path leaves it "".
    caller_[0] = '\0';
    data_ = static_cast<char *>(std::malloc(kSize));
    if (data_ != nullptr)
        data_[0] = '\0';
}

PrivateResult::~PrivateResult() { std::free(data_); }

// No private buffer counts as fitting.
bool PrivateResult::fits() const { return data_ == nullptr || std::strlen(data_) < callerSize_; }

bool PrivateResult::copyBack() {
    // Without a private buffer there is nothing to copy, and the result is true; a text that does
    // not fit is false and leaves the caller's "".
    if (data_ == nullptr || !fits())
        return data_ == nullptr;
    copyCut(data_, caller_, callerSize_);
    return true;
}

void PrivateResult::copyBackCut() {
    if (data_ != nullptr)
        copyCut(data_, caller_, callerSize_);
}
