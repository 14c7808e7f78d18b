// The plain forms' private copies: the caller's texts copied before the
// working form runs, and result buffers large enough for any result text,
// copied back to the caller's buffers afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

class PrivateTexts {
  public:
    static constexpr size_t kMaxTexts = 4;

    // Copies each text (a NULL one stays NULL); ok() is false when a copy failed.
    explicit PrivateTexts(std::initializer_list<const char *> texts);
    PrivateTexts(const PrivateTexts &) = delete;
    PrivateTexts &operator=(const PrivateTexts &) = delete;
    ~PrivateTexts();

    bool ok() const { return ok_; }
    const char *operator[](size_t i) const { return copies_[i]; }

  private:
    char *copies_[kMaxTexts] = {};
    bool ok_ = true;
};

// A private buffer standing for the caller's (buffer, size): none when the
// caller gave none, so that the working form refuses it as it would the
// caller's. The caller's buffer is set to "" at once.
class PrivateResult {
  public:
    PrivateResult(char *buffer, uint16_t size);
    PrivateResult(const PrivateResult &) = delete;
    PrivateResult &operator=(const PrivateResult &) = delete;
    ~PrivateResult();

    // False when the private buffer could not be had.
    bool ok() const { return given_ == (data_ != nullptr); }
    char *data() { return data_; }
    uint16_t size() const { return data_ != nullptr ? kSize : 0; }
    // Whether the private text fits the caller's buffer with its NUL.
    bool fits() const;
    // The private text into the caller's buffer when it fits; false (the
    // caller's buffer left "") when it does not.
    bool copyBack();
    // The private text into the caller's buffer, cut to fit.
    void copyBackCut();

  private:
    // Room for the longest text a field can carry.
    static constexpr uint16_t kSize = 0xFFFF;
    char *caller_;
    uint16_t callerSize_;
    bool given_;
    char *data_ = nullptr;
};
