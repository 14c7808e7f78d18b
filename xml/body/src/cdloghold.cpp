#include "cdloghold.h"

#include "cdbodytape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// An entry: its kind, the text's length (4 bytes), the text.
constexpr size_t kHead = 5;

void putHead(std::string &out, CDLogHold::Kind kind, size_t length) {
    char head[kHead] = {static_cast<char>(kind)};
    auto n = static_cast<uint32_t>(length);
    std::memcpy(head + 1, &n, sizeof n);
    out.append(head, kHead);
}

} // namespace

void CDLogHold::add(Kind kind, std::string_view text) {
    if (dropped_)
        return;
    putHead(memory_, kind, text.size());
    memory_.append(text);
    // Without a temporary file the messages stay in memory: late is better
    // than lost or out of order.
    if (memory_.size() > bound_ && !spillFailed_ && spill())
        memory_.clear();
}

bool CDLogHold::spill() {
    if (file_ == nullptr) {
        int fd = openUnlinkedTempFile();
        if (fd < 0)
            return false;
        file_ = ::fdopen(fd, "w+b");
        if (file_ == nullptr) {
            ::close(fd);
            return false;
        }
    }
    // A part written of a failed write is never read back.
    if (std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
        spillFailed_ = true;
        return false;
    }
    fileBytes_ += memory_.size();
    return true;
}

void CDLogHold::drop() {
    clear();
    dropped_ = true;
}

void CDLogHold::clear() {
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    std::string().swap(memory_);
    dropped_ = reading_ = spillFailed_ = false;
    readAt_ = fileBytes_ = 0;
}

bool CDLogHold::next(Kind &kind, std::string &text) {
    if (!reading_) {
        reading_ = true;
        if (file_ != nullptr && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    char head[kHead];
    uint32_t n = 0;
    if (file_ != nullptr) {
        if (fileBytes_ >= kHead && std::fread(head, 1, kHead, file_) == kHead) {
            std::memcpy(&n, head + 1, sizeof n);
            text.resize(n);
            kind = static_cast<Kind>(head[0]);
            fileBytes_ -= std::min<uint64_t>(fileBytes_, kHead + uint64_t{n});
            return std::fread(text.data(), 1, n, file_) == n;
        }
        // The file read to its end: the rest is in memory.
        std::fclose(file_);
        file_ = nullptr;
    }
    if (memory_.size() - readAt_ < kHead)
        return false;
    std::memcpy(&n, memory_.data() + readAt_ + 1, sizeof n);
    kind = static_cast<Kind>(memory_[readAt_]);
    text.assign(memory_, readAt_ + kHead, n);
    readAt_ += kHead + n;
    return true;
}

void releaseInOrder(CDLogHold &walk, CDLogHold &spool,
                    const std::function<void(const std::string &)> &print) {
    CDLogHold::Kind kind = CDLogHold::kText, spoolKind = CDLogHold::kText;
    std::string text, spoolText;
    bool skipping = false;
    bool pending = spool.next(spoolKind, spoolText);
    while (walk.next(kind, text)) {
        if (kind == CDLogHold::kResume)
            skipping = false;
        if (skipping || kind == CDLogHold::kResume)
            continue;
        if (kind == CDLogHold::kText) {
            print(text);
            continue;
        }
        // A batch handed over: the spool's messages of it, up to its next
        // batch or where its writing stopped.
        for (bool first = true; pending; first = false, pending = spool.next(spoolKind, spoolText)) {
            if (spoolKind == CDLogHold::kBatch && !first)
                break;
            if (spoolKind == CDLogHold::kText)
                print(spoolText);
            if (spoolKind == CDLogHold::kStop) {
                skipping = true;
                pending = false;
                break;
            }
        }
    }
}
