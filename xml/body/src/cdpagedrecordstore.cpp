#include "cdpagedrecordstore.h"

#include "qkwin/filesys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

void putU16(std::string &out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads the whole file; false on a read error.
bool readWhole(int fd, std::string &out) {
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        out.append(buf, static_cast<size_t>(r));
    }
}

} // namespace

CDPagedRecordStore::CDPagedRecordStore(int pageSize, const char *prefix)
    : pageSize_(pageSize > 0 ? pageSize : kPageSize), prefix_(prefix != nullptr ? prefix : "FSA") {}

CDPagedRecordStore::~CDPagedRecordStore() { reset(); }

int CDPagedRecordStore::add(CDStoredRecord &&record) {
    int status = selectPage(count_ / pageSize_);
    if (status != PS_OK)
        return status;
    if (static_cast<int>(records_.size()) != count_ % pageSize_)
        return PS_BAD_INDEX;
    try {
        records_.push_back(std::move(record));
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
    int status = savePage();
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

int CDPagedRecordStore::savePage() {
    if (current_ < 0)
        return PS_OK;
    CDPageFile &page = pages_[current_];
    if (page.path.empty()) {
        int status = makePageFileName(page.path);
        if (status != PS_OK)
            return status;
    }
    if (page.changed) {
        std::string data;
        try {
            putU32(data, static_cast<uint32_t>(records_.size()));
            for (const CDStoredRecord &record : records_) {
                putU16(data, static_cast<uint16_t>(record.size()));
                for (const std::string &value : record) {
                    putU16(data, static_cast<uint16_t>(value.size() + 1));
                    data.append(value.c_str(), value.size() + 1);
                }
            }
        } catch (const std::bad_alloc &) {
            return PS_NO_MEMORY;
        }
        int fd = ::open(page.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return PS_WRITE_FAILED;
        bool ok = writeAll(fd, data.data(), data.size());
        if (::close(fd) != 0)
            ok = false;
        if (!ok)
            return PS_WRITE_FAILED;
        page.changed = false;
    }
    records_.clear();
    records_.shrink_to_fit();
    current_ = -1;
    return PS_OK;
}

int CDPagedRecordStore::loadPage(int page) {
    if (current_ >= 0 || page < 0 || page >= pageCount() || pages_[page].path.empty())
        return PS_BAD_INDEX;
    int fd = ::open(pages_[page].path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return PS_WRITE_FAILED;
    std::string data;
    bool ok = readWhole(fd, data);
    ::close(fd);
    if (!ok)
        return PS_READ_FAILED;
    size_t at = 0;
    auto take = [&](size_t n, uint32_t &v) {
        if (data.size() - at < n)
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
        at += n;
        return true;
    };
    std::vector<CDStoredRecord> records;
    try {
        uint32_t count = 0;
        if (!take(4, count) || count > static_cast<uint32_t>(pageSize_))
            return PS_READ_FAILED;
        records.reserve(count);
        for (uint32_t r = 0; r < count; ++r) {
            uint32_t values = 0;
            if (!take(2, values))
                return PS_READ_FAILED;
            CDStoredRecord record;
            record.reserve(values);
            for (uint32_t v = 0; v < values; ++v) {
                uint32_t len = 0;
                if (!take(2, len) || len == 0 || data.size() - at < len)
                    return PS_READ_FAILED;
                record.emplace_back(data.data() + at, len - 1);
                at += len;
            }
            records.push_back(std::move(record));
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
    for (const CDPageFile &page : pages_)
        if (!page.path.empty())
            DeleteFileA(page.path.c_str());
    pages_.clear();
    count_ = 0;
    current_ = -1;
}
