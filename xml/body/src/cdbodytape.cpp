/*
 * Implements the tape's writer, its blocking reader and the item cursor. The writer appends bytes
 * to out_ and, once it holds 64 KiB, writes it at offset written_ with pwrite and publishes the
 * new final size under lock_, which wakes any reader blocked in waitFinal. A Reader refills its
 * own buffer with pread from the final part only, then decodes tags, variable-length counts and
 * length-prefixed texts. CDTapeCursor turns those into items in a four-slot ring, swapping them
 * out so their strings and row children keep their memory.
 */
#include "cdbodytape.h"

#include "bdapi.h"

#include "qkwin/filesys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The writer hands its buffer on at this size, so a reader waits little.
constexpr size_t kWriteBuffer = 1 << 16;
constexpr size_t kReadBuffer = 1 << 18;

// Loops over short writes and retries on EINTR; an error or a zero-byte write gives false.
bool writeAt(int fd, const char *p, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        at += static_cast<uint64_t>(w);
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

CDBodyTape::~CDBodyTape() { close(); }

// GetTempPathA returns the path length, so a result not below the buffer size means the path did
// not fit.
int openUnlinkedTempFile() {
    char folder[PATH_MAX];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder)
        return -1;
    std::string pattern = std::string(folder) + "KXBXXXXXX";
    // Made exclusively (0600) and unlinked at once: nothing to clean up.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

// fd_ must be set before clear(), which marks the tape failed while there is no descriptor;
// failed_ is reset first, and clear() may set it again if the truncate fails.
int CDBodyTape::create() {
    close();
    fd_ = openUnlinkedTempFile();
    if (fd_ < 0)
        return BD_NO_TEMP_FILE;
    failed_ = false;
    out_.reserve(kWriteBuffer);
    clear();
    std::lock_guard<std::mutex> lock(lock_);
    done_ = false;
    readable_ = true;
    return BD_SUCCESS;
}

// Resets final_ to 0, so it must not run while a reader may already have read a final part.
void CDBodyTape::clear() {
    // Only a file written to is cut: a file cut to nothing is written out to
    // the disk at its close by some file systems, though this one is unlinked.
    bool cut = written_ > 0;
    written_ = 0;
    limit_ = kAll;
    out_.clear();
    if (fd_ < 0 || (cut && ::ftruncate(fd_, 0) != 0))
        failed_ = true;
    std::lock_guard<std::mutex> lock(lock_);
    final_ = 0;
}

// Ends the writing and marks it unreadable, so every reader waiting in waitFinal wakes and gets
// false.
void CDBodyTape::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    failed_ = true;
    std::vector<char>().swap(out_);
    std::lock_guard<std::mutex> lock(lock_);
    final_ = 0;
    done_ = true;
    readable_ = false;
    grown_.notify_all();
}

// The buffer is emptied even when the write fails, so it does not grow after a failure, and
// publish runs either way.
void CDBodyTape::flushOut() {
    if (!failed_ && !out_.empty()) {
        if (writeAt(fd_, out_.data(), out_.size(), written_))
            written_ += out_.size();
        else
            failed_ = true;
    }
    out_.clear();
    publish(false);
}

// final_ only grows. For example, with written_ 100000 and limit_ 70000 it becomes 70000; after
// the limit goes back to kAll, the next flush raises it to 100000. When done, every written byte
// is final, whatever the limit.
void CDBodyTape::publish(bool done) {
    std::lock_guard<std::mutex> lock(lock_);
    uint64_t final = done ? written_ : std::min(written_, limit_);
    if (final > final_)
        final_ = final;
    if (done) {
        done_ = true;
        readable_ = !failed_;
    }
    grown_.notify_all();
}

// Returns at once when the final part already reaches past offset; a reader at the end of a
// finished tape gets a finalSize no greater than its offset.
bool CDBodyTape::waitFinal(uint64_t offset, uint64_t &finalSize) {
    std::unique_lock<std::mutex> lock(lock_);
    grown_.wait(lock, [&] { return final_ > offset || done_; });
    finalSize = final_;
    return readable_;
}

void CDBodyTape::putTag(Tag tag) {
    out_.push_back(static_cast<char>(tag));
    if (out_.size() >= kWriteBuffer)
        flushOut();
}

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 is
// written as 0xAC 0x02.
void CDBodyTape::putCount(uint64_t n) {
    while (n >= 0x80) {
        out_.push_back(static_cast<char>((n & 0x7F) | 0x80));
        n >>= 7;
    }
    out_.push_back(static_cast<char>(n));
    if (out_.size() >= kWriteBuffer)
        flushOut();
}

void CDBodyTape::putFlag(bool flag) { putByte(flag ? 1 : 0); }

void CDBodyTape::putByte(uint8_t byte) { putTag(static_cast<Tag>(byte)); }

void CDBodyTape::putText(const std::string &text) {
    putCount(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
    if (out_.size() >= kWriteBuffer)
        flushOut();
}

// An offset at or past written_ is still in out_ and is changed there; one past the buffered bytes
// is ignored. An earlier offset is rewritten in the file.
void CDBodyTape::patch(uint64_t at, uint8_t byte) {
    if (failed_)
        return;
    if (at >= written_) {
        if (at - written_ < out_.size())
            out_[at - written_] = static_cast<char>(byte);
        return;
    }
    char c = static_cast<char>(byte);
    if (!writeAt(fd_, &c, 1, at))
        failed_ = true;
}

// Buffers are released before publishing, and the final status reflects every write since create.
int CDBodyTape::finish() {
    flushOut();
    std::vector<char>().swap(out_);
    publish(true);
    return failed_ ? BD_TEMP_WRITE_FAILED : BD_SUCCESS;
}

// At least need bytes unread in in_ (need at most kReadBuffer).
bool CDBodyTape::Reader::fill(size_t need) {
    // Unread bytes are first moved to the front, then reads go on until need bytes are held; it
    // fails once the writer has finished with nothing more final, when the tape is unreadable, or
    // on a read error.
    if (in_.size() - at_ >= need)
        return true;
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
    size_t have = in_.size();
    while (have < need) {
        uint64_t finalSize = 0;
        if (!tape_.waitFinal(next_, finalSize) || finalSize <= next_)
            return false;
        // Reads no further than the final part and no more than the buffer's room up to
        // kReadBuffer.
        size_t want = static_cast<size_t>(std::min<uint64_t>(finalSize - next_, kReadBuffer - have));
        in_.resize(have + want);
        ssize_t r = ::pread(tape_.fd_, in_.data() + have, want, static_cast<off_t>(next_));
        if (r < 0 && errno == EINTR) {
            in_.resize(have);
            continue;
        }
        if (r <= 0) {
            in_.resize(have);
            return false;
        }
        have += static_cast<size_t>(r);
        next_ += static_cast<uint64_t>(r);
        in_.resize(have);
    }
    return true;
}

// Copies in steps of at most kReadBuffer, the most that fill can hold at once.
bool CDBodyTape::Reader::getBytes(void *to, size_t n) {
    char *p = static_cast<char *>(to);
    while (n > 0) {
        size_t step = n < kReadBuffer ? n : kReadBuffer;
        if (!fill(step))
            return false;
        std::memcpy(p, in_.data() + at_, step);
        at_ += step;
        p += step;
        n -= step;
    }
    return true;
}

// At most ten bytes are read (shifts 0 to 63); a count whose continuation bit is still set after
// them fails.
bool CDBodyTape::Reader::getCount(uint64_t &n) {
    n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t byte = 0;
        if (!getByte(byte))
            return false;
        n |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// A text wholly in the buffer is copied directly; a longer one is read through getBytes in steps.
bool CDBodyTape::Reader::getText(std::string &text) {
    uint64_t n = 0;
    // No text is longer than what a row may hold.
    if (!getCount(n) || n > (uint64_t{1} << 32))
        return false;
    if (in_.size() - at_ >= n) {
        text.assign(in_.data() + at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        return true;
    }
    text.resize(static_cast<size_t>(n));
    return getBytes(text.data(), text.size());
}

void CDTapeItem::swap(CDTapeItem &other) noexcept {
    std::swap(tag, other.tag);
    std::swap(count, other.count);
    std::swap(ok, other.ok);
    std::swap(pageBreak, other.pageBreak);
    name.swap(other.name);
    value.swap(other.value);
    row.layout.swap(other.row.layout);
    row.rc.swap(other.row.rc);
    row.sv.swap(other.row.sv);
    row.children.swap(other.row.children);
    std::swap(row.count, other.row.count);
    std::swap(end, other.end);
}

// Every field but the row's children is reset first, so an item reused from the queue holds
// nothing of its last use. A Row reads its children up to RowEnd, reusing entries past row.count;
// any tag other than Elem or BadName there, or an unknown top-level tag (a failed getTag reads as
// 0), makes the read fail. end is the offset right after the item.
int CDTapeCursor::read(CDTapeItem &out) {
    out.tag = CDBodyTape::kEnd;
    out.count = 0;
    out.ok = true;
    out.pageBreak = false;
    out.name.clear();
    out.value.clear();
    out.row.count = 0;
    bool ok = reader_.getTag(out.tag);
    switch (out.tag) {
    case CDBodyTape::kSkip:
        ok = ok && reader_.getCount(out.count);
        break;
    case CDBodyTape::kUnknown:
        ok = ok && reader_.getFlag(out.ok) && reader_.getText(out.name);
        break;
    case CDBodyTape::kGroup:
        ok = ok && reader_.getFlag(out.pageBreak) && reader_.getText(out.name) && reader_.getFlag(out.ok) &&
             reader_.getText(out.value);
        break;
    case CDBodyTape::kRow: {
        CDTapeRow &row = out.row;
        ok = ok && reader_.getText(row.layout) && reader_.getText(row.rc) && reader_.getText(row.sv);
        CDBodyTape::Tag tag = CDBodyTape::kEnd;
        while (ok && (ok = reader_.getTag(tag)) && tag != CDBodyTape::kRowEnd) {
            if (row.count == row.children.size())
                row.children.emplace_back();
            CDTapeRow::Child &child = row.children[row.count++];
            child.badName = tag == CDBodyTape::kBadName;
            uint8_t state = CDBodyTape::kTextOk;
            child.value.clear();
            child.pv.clear();
            if (!child.badName)
                ok = tag == CDBodyTape::kElem && reader_.getByte(state) && reader_.getText(child.value) &&
                     reader_.getText(child.pv);
            child.ok = state == CDBodyTape::kTextOk;
            child.tooLong = state == CDBodyTape::kTextTooLong;
        }
        break;
    }
    case CDBodyTape::kEnd:
        break;
    default:
        ok = false;
    }
    out.end = reader_.offset();
    return ok ? BD_SUCCESS : BD_INTERNAL_ERROR;
}

// Reads into the slot after the last queued one; with all four slots queued it fails and nothing
// is overwritten.
int CDTapeCursor::readQueued() {
    if (queued_ == kSlots)
        return BD_INTERNAL_ERROR;
    int status = read(queued(queued_));
    if (status == BD_SUCCESS)
        ++queued_;
    return status;
}

// Hands the first queued item over; out's memory goes back to the queue.
void CDTapeCursor::drop(CDTapeItem &out) {
    out.swap(queued(0));
    head_ = (head_ + 1) % kSlots;
    --queued_;
}

// A queued item is handed out before anything new is read, so peeked items come out in order.
int CDTapeCursor::next(CDTapeItem &out) {
    if (queued_ == 0)
        return read(out);
    drop(out);
    return BD_SUCCESS;
}

int CDTapeCursor::peek(const CDTapeItem **out) {
    if (queued_ == 0) {
        int status = readQueued();
        if (status != BD_SUCCESS)
            return status;
    }
    *out = &queued(0);
    return BD_SUCCESS;
}

// The recorder merges neighbouring skipped nodes into one Skip, so few queued Skips come before
// the next item; more than three would fill the ring and fail.
int CDTapeCursor::peekPastSkips(const CDTapeItem **out) {
    // Skip items that follow each other were written as one.
    size_t at = 0;
    while (true) {
        if (at == queued_) {
            int status = readQueued();
            if (status != BD_SUCCESS)
                return status;
        }
        if (queued(at).tag != CDBodyTape::kSkip)
            break;
        ++at;
    }
    *out = &queued(at);
    return BD_SUCCESS;
}

// atEnd blocks until the writer finishes or a first byte becomes final, so this answer is only
// given once it is certain.
bool CDTapeCursor::atEmptyTape() { return queued_ == 0 && reader_.offset() == 0 && reader_.atEnd(); }

// Each dropped Skip is swapped into out, then the peeked item replaces it, so out ends holding the
// item peekPastSkips returned.
void CDTapeCursor::takePeeked(CDTapeItem &out) {
    while (queued_ > 0 && queued(0).tag == CDBodyTape::kSkip)
        drop(out);
    if (queued_ > 0)
        drop(out);
}
