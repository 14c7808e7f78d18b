#include "cdpagedrecordstore.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A page file is written and read through buffers of this size (a record
// longer than that is read through a buffer of its size).
constexpr size_t kBlock = 1 << 20;

// Reads a file in blocks into a buffer that the caller keeps.
class BlockReader {
  public:
    BlockReader(int fd, std::string &buffer) : fd_(fd), buffer_(buffer) {}
    const char *data() const { return buffer_.data() + at_; }
    size_t available() const { return end_ - at_; }
    void skip(size_t n) { at_ += n; }
    // Reads on until at least n bytes are available or the file ends; false
    // on a read error.
    bool want(size_t n) {
        if (available() >= n)
            return true;
        std::memmove(buffer_.data(), data(), available());
        end_ -= at_;
        at_ = 0;
        if (buffer_.size() < std::max(n, kBlock))
            buffer_.resize(std::max(n, kBlock));
        while (end_ < n) {
            ssize_t r = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return false;
            if (r == 0)
                break;
            end_ += static_cast<size_t>(r);
        }
        return true;
    }

  private:
    int fd_;
    std::string &buffer_;
    size_t at_ = 0, end_ = 0;
};

// Room a record's buffer gets beyond its texts, so that footers that fill
// a few more values rebuild it in place rather than allocating anew.
constexpr size_t kSlack = 64;

void reserveFor(std::string &bytes, size_t size) {
    if (bytes.capacity() < size)
        bytes.reserve(size + kSlack);
}

} // namespace

void CDStoredRecord::assign(std::span<const std::string_view> texts) {
    std::string bytes;
    assign(texts, bytes);
}

char *CDStoredRecord::putText(char *p, std::string_view text) {
    size_t n = text.size();
    if (n <= kShortText) {
        *p++ = static_cast<char>((n + 1) & 0xFF);
        *p++ = static_cast<char>(((n + 1) >> 8) & 0xFF);
    } else {
        *p++ = 0;
        *p++ = 0;
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<char>(((n + 1) >> (8 * i)) & 0xFF);
    }
    if (n > 0)
        std::memcpy(p, text.data(), n);
    p[n] = '\0';
    return p + n + 1;
}

void CDStoredRecord::assign(std::span<const std::string_view> texts, std::string &spare) {
    size_t total = 2;
    for (std::string_view t : texts)
        total += headerOf(t.size()) + t.size() + 1;
    std::string &bytes = spare;
    // Every byte is written below: the buffer is only sized.
    reserveFor(bytes, total);
    bytes.resize(total);
    char *p = bytes.data();
    *p++ = static_cast<char>(texts.size() & 0xFF);
    *p++ = static_cast<char>((texts.size() >> 8) & 0xFF);
    size_t lastAt = 0;
    for (std::string_view t : texts) {
        lastAt = static_cast<size_t>(p - bytes.data());
        p = putText(p, t);
    }
    bytes_.swap(bytes);
    lastAt_ = lastAt;
}

void CDStoredRecord::replace(std::span<const Change> changes, std::string &spare) {
    size_t total = bytes_.size();
    for (const Change &c : changes)
        total = total - headerOf(c.old.size()) - c.old.size() + headerOf(c.text.size()) + c.text.size();
    spare.resize(total);
    char *out = spare.data();
    const char *from = bytes_.data();
    // The last text moves by what the changes before it add or take.
    size_t lastAt = lastAt_;
    for (const Change &c : changes)
        if (c.old.data() < bytes_.data() + lastAt_)
            lastAt = lastAt + headerOf(c.text.size()) + c.text.size() - headerOf(c.old.size()) - c.old.size();
    for (const Change &c : changes) {
        // Up to the changed text's length words, then the new text.
        const char *at = c.old.data() - headerOf(c.old.size());
        std::memcpy(out, from, static_cast<size_t>(at - from));
        out = putText(out + (at - from), c.text);
        from = c.old.data() + c.old.size() + 1;
    }
    std::memcpy(out, from, static_cast<size_t>(bytes_.data() + bytes_.size() - from));
    // Copied back, so that the record keeps its buffer (and its room).
    reserveFor(bytes_, total);
    bytes_.assign(spare.data(), total);
    lastAt_ = lastAt;
}

size_t CDStoredRecord::size() const { return lengthAt(bytes_.data()); }

std::string_view CDStoredRecord::operator[](size_t i) const {
    if (i >= size())
        return {};
    const char *p = bytes_.data() + 2;
    size_t header = 2;
    for (size_t k = 0; k < i; ++k) {
        size_t length = textLengthAt(p, &header);
        p += header + length;
    }
    size_t length = textLengthAt(p, &header);
    return std::string_view(p + header, length - 1);
}

void CDStoredRecord::views(std::vector<std::string_view> &out) const {
    out.clear();
    out.reserve(size());
    forEach([&](size_t, std::string_view text) { out.push_back(text); });
}

void CDStoredRecord::views(std::span<const int> indexes, std::vector<std::string_view> &out) const {
    out.clear();
    size_t n = size(), k = 0;
    const char *p = bytes_.data() + 2;
    for (size_t i = 0; i < n && k < indexes.size(); ++i) {
        size_t header = 2, length = textLengthAt(p, &header);
        if (static_cast<size_t>(indexes[k]) == i) {
            out.emplace_back(p + header, length - 1);
            ++k;
        }
        p += header + length;
    }
}

std::string_view CDStoredRecord::last() const {
    if (size() == 0)
        return {};
    size_t header = 2, length = textLengthAt(bytes_.data() + lastAt_, &header);
    return std::string_view(bytes_.data() + lastAt_ + header, length - 1);
}

std::span<char> CDStoredRecord::lastBytes() {
    std::string_view text = last();
    return {bytes_.data() + (text.data() - bytes_.data()), text.size()};
}

void CDStoredRecord::set(size_t i, std::string_view text) {
    std::vector<std::string_view> texts;
    views(texts);
    if (i >= texts.size())
        return;
    std::string copy(text);
    texts[i] = copy;
    assign(texts);
}

bool CDStoredRecord::fromBytes(const char *data, size_t available, CDStoredRecord &out, size_t *used) {
    if (available < 2)
        return false;
    size_t count = lengthAt(data), at = 2, lastAt = 0;
    for (size_t i = 0; i < count; ++i) {
        if (available - at < 2)
            return false;
        lastAt = at;
        size_t header = 2, length = lengthAt(data + at);
        if (length == 0) {
            // The continuation form, only for a text too long for the other.
            if (available - at < 6)
                return false;
            header = 6;
            length = length32At(data + at + 2);
            if (length <= kShortText + 1)
                return false;
        }
        if (length == 0 || available - at - header < length || data[at + header + length - 1] != '\0')
            return false;
        at += header + length;
    }
    reserveFor(out.bytes_, at);
    out.bytes_.assign(data, at);
    out.lastAt_ = lastAt;
    *used = at;
    return true;
}

CDPagedRecordStore::CDPagedRecordStore(int pageSize, const char *prefix)
    : pageSize_(pageSize > 0 ? pageSize : kPageSize), prefix_(prefix != nullptr ? prefix : "FSA") {}

CDPagedRecordStore::~CDPagedRecordStore() { reset(); }

int CDPagedRecordStore::add(CDStoredRecord &&record) {
    return append([&record](CDStoredRecord &slot) { slot = std::move(record); });
}

int CDPagedRecordStore::add(std::span<const std::string_view> texts) {
    return append([texts](CDStoredRecord &slot) { slot.assign(texts, slot.bytes_); });
}

template <class Fill> int CDPagedRecordStore::append(Fill fill) {
    int status = selectPage(count_ / pageSize_);
    if (status != PS_OK)
        return status;
    if (static_cast<int>(records_.size()) != count_ % pageSize_)
        return PS_BAD_INDEX;
    try {
        // A record of the page saved last lends its memory.
        if (!spare_.empty()) {
            records_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            records_.emplace_back();
        }
        fill(records_.back());
    } catch (const std::bad_alloc &) {
        return PS_NO_MEMORY;
    }
    ++count_;
    pages_[current_].changed = true;
    return PS_OK;
}

int CDPagedRecordStore::get(int i, const CDStoredRecord **out) {
    CDStoredRecord *record = nullptr;
    if (i < 0 || i >= count_)
        return PS_BAD_INDEX;
    int status = selectPage(i / pageSize_);
    if (status != PS_OK)
        return status;
    size_t at = static_cast<size_t>(i % pageSize_);
    if (at >= records_.size())
        return PS_BAD_INDEX;
    record = &records_[at];
    *out = record;
    return PS_OK;
}

int CDPagedRecordStore::getForUpdate(int i, CDStoredRecord **out) {
    const CDStoredRecord *record = nullptr;
    int status = get(i, &record);
    if (status != PS_OK)
        return status;
    pages_[current_].changed = true;
    *out = const_cast<CDStoredRecord *>(record);
    return PS_OK;
}

int CDPagedRecordStore::selectPage(int page) {
    if (page < 0)
        return PS_BAD_INDEX;
    if (page == current_)
        return PS_OK;
    int status = savePage(page);
    if (status != PS_OK)
        return status;
    int pages = pageCount();
    if (page > pages)
        return PS_BAD_INDEX;
    if (page == pages) {
        try {
            pages_.emplace_back();
        } catch (const std::bad_alloc &) {
            return PS_NO_MEMORY;
        }
        // The new page's records take the memory of the spare ones as they
        // come.
        current_ = page;
        return PS_OK;
    }
    return loadPage(page);
}

int CDPagedRecordStore::makePageFileName(std::string &path) {
    char folder[PATH_MAX];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder)
        return PS_NO_TEMP_NAME;
    char name[PATH_MAX];
    // GetTempFileName creates the file exclusively (0600) under a free name.
    if (GetTempFileNameA(folder, prefix_.c_str(), 0, name) == 0)
        return PS_NO_TEMP_NAME;
    path = name;
    return PS_OK;
}

int CDPagedRecordStore::savePage(int next) {
    if (current_ < 0)
        return PS_OK;
    CDPageFile &page = pages_[current_];
    if (readToTheEnd_ && next > current_ && page.changed) {
        page.dropped = true;
        page.changed = false;
    }
    if (page.path.empty() && !page.dropped) {
        int status = makePageFileName(page.path);
        if (status != PS_OK)
            return status;
    }
    if (page.changed) {
        int fd = ::open(page.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return PS_WRITE_FAILED;
        bool ok = true;
        try {
            std::string &block = writeBlock_;
            block.clear();
            block.reserve(kBlock);
            putU32(block, static_cast<uint32_t>(records_.size()));
            for (const CDStoredRecord &record : records_) {
                if (block.size() + record.bytes().size() > kBlock) {
                    ok = ok && qk::writeAll(fd, block.data(), block.size());
                    block.clear();
                }
                block.append(record.bytes());
            }
            ok = ok && qk::writeAll(fd, block.data(), block.size());
        } catch (const std::bad_alloc &) {
            ::close(fd);
            return PS_NO_MEMORY;
        }
        if (::close(fd) != 0)
            ok = false;
        if (!ok)
            return PS_WRITE_FAILED;
        page.changed = false;
    }
    // The page's records join the spare ones left over: all of them serve
    // the page loaded or started next, so that it needs no fresh memory
    // (which a thread of its own that reads the page would take apart).
    if (spare_.empty()) {
        spare_.swap(records_);
    } else {
        for (CDStoredRecord &record : records_)
            spare_.push_back(std::move(record));
    }
    records_.clear();
    current_ = -1;
    return PS_OK;
}

int CDPagedRecordStore::loadPage(int page) {
    if (current_ >= 0 || page < 0 || page >= pageCount() || pages_[page].path.empty() || pages_[page].dropped)
        return PS_BAD_INDEX;
    int fd = ::open(pages_[page].path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return PS_WRITE_FAILED;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    BlockReader in(fd, readBuffer_);
    // The spare records take the texts, in the memory they hold already;
    // those the page does not need stay spare.
    std::vector<CDStoredRecord> records;
    records.swap(spare_);
    try {
        if (!in.want(4) || in.available() < 4)
            return PS_READ_FAILED;
        uint32_t count = 0;
        for (int i = 0; i < 4; ++i)
            count |= static_cast<uint32_t>(static_cast<unsigned char>(in.data()[i])) << (8 * i);
        in.skip(4);
        if (count > static_cast<uint32_t>(pageSize_))
            return PS_READ_FAILED;
        while (records.size() > count) {
            spare_.push_back(std::move(records.back()));
            records.pop_back();
        }
        records.reserve(count);
        for (uint32_t r = 0; r < count; ++r) {
            CDStoredRecord &record = r < records.size() ? records[r] : records.emplace_back();
            size_t used = 0;
            // A record cut by the end of the block is read again once more
            // bytes are in; one cut by the end of the file is a failure.
            while (!CDStoredRecord::fromBytes(in.data(), in.available(), record, &used)) {
                size_t had = in.available();
                if (!in.want(had < kBlock ? had + 1 : had * 2) || in.available() == had)
                    return PS_READ_FAILED;
            }
            in.skip(used);
        }
    } catch (const std::bad_alloc &) {
        return PS_NO_MEMORY;
    }
    records_ = std::move(records);
    current_ = page;
    pages_[page].changed = false;
    return PS_OK;
}

void CDPagedRecordStore::reset() {
    records_.clear();
    records_.shrink_to_fit();
    std::vector<CDStoredRecord>().swap(spare_);
    std::string().swap(readBuffer_);
    std::string().swap(writeBlock_);
    for (const CDPageFile &page : pages_)
        if (!page.path.empty())
            DeleteFileA(page.path.c_str());
    pages_.clear();
    count_ = 0;
    current_ = -1;
    readToTheEnd_ = false;
}
