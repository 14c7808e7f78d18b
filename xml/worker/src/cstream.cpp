/*
 * Byte streams that share one open, read, write and close interface: a plain file stream, and zlib
 * and block-cipher streams that each wrap an inner stream opened in the same mode and pass
 * transformed bytes through it. A writer is built by opening the file first and then the wrappers
 * over it. Each wrapper buffers output, and its close or finish pushes the tail into the inner
 * stream, so wrappers must be closed before the stream they wrap. Readers pull from the inner
 * stream on demand into their own buffer. Each stream is closed, reading or writing, and reads and
 * writes check that mode first.
 */
#include "cstream.h"

#include "qkwin/posixfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

// CFileStream

CFileStream::~CFileStream() { close(); }

bool CFileStream::open(const char *path, int mode) {
    // Opening fails on an already open stream, a null path or any mode other than read or write,
    // and mode_ is left as it was.
    if (file_ != nullptr || path == nullptr || (mode != kRead && mode != kWrite))
        return false;
    if (mode == kRead) {
        file_ = std::fopen(path, "rbe");
    } else {
        // Writing creates the file through the private-file helper, replacing any file of that
        // name, and then wraps the descriptor in a FILE.
        int fd = qk::createPrivateFile(path, qk::PrivateOpen::replace);
        if (fd >= 0) {
            file_ = ::fdopen(fd, "wb");
            // If wrapping fails, the descriptor is closed here because no FILE owns it yet.
            if (file_ == nullptr)
                ::close(fd);
        }
    }
    if (file_ == nullptr)
        return false;
    mode_ = mode;
    return true;
}

bool CFileStream::close() {
    if (file_ == nullptr)
        return false;
    // The stream is marked closed even when fclose reports an error; the result only passes that
    // error on.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    mode_ = kClosed;
    return ok;
}

// A closed stream counts as at end.
bool CFileStream::isEof() const { return file_ == nullptr || std::feof(file_) != 0; }

bool CFileStream::read(void *buffer, size_t *count, size_t size) {
    *count = 0;
    if (mode_ != kRead)
        return false;
    *count = std::fread(buffer, 1, size, file_);
    // A short read at end of file still succeeds; only a stream error fails, and since ferror
    // stays set, later reads on the same FILE fail too.
    return std::ferror(file_) == 0;
}

bool CFileStream::write(const void *data, size_t size) {
    // Succeeds only in write mode and only when fwrite takes every byte; a zero-byte write
    // succeeds.
    return mode_ == kWrite && std::fwrite(data, 1, size, file_) == size;
}

// CZlibStream

CZlibStream::~CZlibStream() { end(); }

bool CZlibStream::open(CStream *inner, int mode) {
    // The inner stream must already be open in the same mode, so a deflating writer sits on a
    // writable stream and an inflating reader on a readable one.
    if (mode_ != kClosed || inner == nullptr || (mode != kRead && mode != kWrite) || inner->getMode() != mode)
        return false;
    // buffer_ holds compressed bytes: output waiting for the inner stream when writing, and input
    // taken from it when reading.
    buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer_)
        return false;
    // Zeroing the struct leaves the allocator fields null, so zlib uses its default allocator, and
    // avail_in starts at zero so the first read refills.
    zs_ = z_stream{};
    int rc = mode == kWrite ? deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
                            : inflateInit(&zs_);
    // On an init failure the buffer is dropped and mode_ stays closed, so end() will not call
    // deflateEnd or inflateEnd on uninitialised state.
    if (rc != Z_OK) {
        buffer_.reset();
        return false;
    }
    inner_ = inner;
    mode_ = mode;
    eof_ = finished_ = false;
    if (mode == kWrite) {
        zs_.next_out = buffer_.get();
        zs_.avail_out = kBufferSize;
    }
    return true;
}

// Releases zlib state for whichever mode is open and returns to closed; it writes nothing itself,
// so buffered output reaches the inner stream only if finish ran first.
void CZlibStream::end() {
    if (mode_ == kWrite)
        deflateEnd(&zs_);
    else if (mode_ == kRead)
        inflateEnd(&zs_);
    mode_ = kClosed;
    inner_ = nullptr;
    buffer_.reset();
}

bool CZlibStream::close() {
    if (mode_ == kClosed)
        return false;
    // A writer emits its final deflate output before zlib state is released; the stream is ended
    // even if that fails, and the result reports it.
    bool ok = mode_ != kWrite || finished_ || finish();
    end();
    return ok;
}

bool CZlibStream::write(const void *data, size_t size) {
    if (mode_ != kWrite || finished_)
        return false;
    // deflate advances next_in itself, so it is set once and carries across the pieces below.
    zs_.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    while (size > 0) {
        // avail_in is a uInt, so large writes are fed in pieces of at most 0x40000000 bytes.
        uInt piece = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
        zs_.avail_in = piece;
        while (zs_.avail_in > 0) {
            if (deflate(&zs_, Z_NO_FLUSH) == Z_STREAM_ERROR)
                return false;
            // The buffer goes to the inner stream only when full; a partly filled buffer waits for
            // the next write or for finish.
            if (zs_.avail_out == 0) {
                if (!inner_->write(buffer_.get(), kBufferSize))
                    return false;
                zs_.next_out = buffer_.get();
                zs_.avail_out = kBufferSize;
            }
        }
        size -= piece;
    }
    return true;
}

bool CZlibStream::finish() {
    if (mode_ != kWrite)
        return mode_ == kRead;
    if (finished_)
        return true;
    zs_.avail_in = 0;
    for (;;) {
        int rc = deflate(&zs_, Z_FINISH);
        // Z_BUF_ERROR only means no progress was possible in that pass, so the buffer is emptied
        // and the loop tries again.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return false;
        size_t out = kBufferSize - zs_.avail_out;
        if (out > 0 && !inner_->write(buffer_.get(), out))
            return false;
        zs_.next_out = buffer_.get();
        zs_.avail_out = kBufferSize;
        if (rc == Z_STREAM_END)
            break;
    }
    // finished_ refuses later writes and lets a repeated finish or close succeed without writing
    // again.
    finished_ = true;
    return true;
}

bool CZlibStream::read(void *buffer, size_t *count, size_t size) {
    *count = 0;
    if (mode_ != kRead)
        return false;
    zs_.next_out = static_cast<Bytef *>(buffer);
    // Output room is capped the same way, so one call returns at most 0x40000000 bytes even when
    // more were asked for.
    zs_.avail_out = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
    size_t asked = zs_.avail_out;
    // The loop stops once the caller's buffer is full or the zlib stream has ended; input left
    // after the end is never passed to inflate.
    while (!eof_ && zs_.avail_out > 0) {
        if (zs_.avail_in == 0) {
            size_t got = 0;
            if (!inner_->read(buffer_.get(), &got, kBufferSize))
                return false;
            if (got == 0)
                return false; // the input ends inside the zlib stream
            zs_.next_in = buffer_.get();
            zs_.avail_in = static_cast<uInt>(got);
        }
        int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            eof_ = true;
        else if (rc != Z_OK)
            return false;
    }
    *count = asked - zs_.avail_out;
    return true;
}

// CIceStream

CIceStream::~CIceStream() = default;

bool CIceStream::open(CStream *inner, int mode, const unsigned char *key) {
    if (mode_ != kClosed || inner == nullptr || key == nullptr || (mode != kRead && mode != kWrite) ||
        inner->getMode() != mode)
        return false;
    // The key bytes go to CIceKey's constructor; key and buffer are kept only together, so if
    // either allocation fails both are dropped and the stream stays closed.
    key_.reset(new (std::nothrow) CIceKey(key));
    buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    if (!key_ || !buffer_) {
        key_.reset();
        buffer_.reset();
        return false;
    }
    inner_ = inner;
    mode_ = mode;
    // used_ and pos_ index buffer_: when writing, used_ counts buffered plaintext; when reading,
    // the bytes from pos_ to used_ are deciphered data not yet handed out.
    used_ = pos_ = 0;
    hasHeld_ = innerDone_ = eof_ = finished_ = false;
    return true;
}

bool CIceStream::close() {
    if (mode_ == kClosed)
        return false;
    // A writer first pads and writes its last block; the stream is closed even if that fails.
    bool ok = mode_ != kWrite || finished_ || finish();
    mode_ = kClosed;
    inner_ = nullptr;
    key_.reset();
    buffer_.reset();
    return ok;
}

// Enciphers the first bytes of the buffer (whole blocks) in place and writes them.
bool CIceStream::flushBlocks(size_t bytes) {
    // bytes must be a whole number of blocks; each block is enciphered on its own, and nothing is
    // written for zero bytes.
    for (size_t at = 0; at < bytes; at += CIceKey::kBlockSize)
        key_->encrypt(buffer_.get() + at, buffer_.get() + at);
    return bytes == 0 || inner_->write(buffer_.get(), bytes);
}

bool CIceStream::write(const void *data, size_t size) {
    if (mode_ != kWrite || finished_)
        return false;
    auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        // Input fills the buffer, and a full buffer goes out whole, which needs kBufferSize to be
        // a multiple of the block size.
        size_t piece = std::min(size, kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, p, piece);
        used_ += piece;
        p += piece;
        size -= piece;
        if (used_ == kBufferSize) {
            if (!flushBlocks(kBufferSize))
                return false;
            used_ = 0;
        }
    }
    return true;
}

bool CIceStream::finish() {
    if (mode_ != kWrite)
        return mode_ == kRead;
    if (finished_)
        return true;
    // Whole blocks go out as they are; the left bytes, always fewer than a block, are copied into
    // a zeroed last block.
    size_t whole = used_ / CIceKey::kBlockSize * CIceKey::kBlockSize;
    size_t left = used_ - whole;
    unsigned char last[CIceKey::kBlockSize] = {};
    std::memcpy(last, buffer_.get() + whole, left);
    // The final byte counts the padding bytes before it; when the data ends on a block boundary,
    // left is 0 and a whole extra block with marker kBlockSize - 1 is written, so a padded block
    // is always present for the reader.
    last[CIceKey::kBlockSize - 1] = static_cast<unsigned char>(CIceKey::kBlockSize - 1 - left);
    std::memcpy(buffer_.get() + whole, last, sizeof last);
    if (!flushBlocks(whole + CIceKey::kBlockSize))
        return false;
    used_ = 0;
    finished_ = true;
    return true;
}

// Deciphers the next piece of the inner stream into the buffer. The last
// block read is always held back until the inner stream ends, so that its
// padding can be dropped.
bool CIceStream::refill() {
    size_t got = 0;
    unsigned char *plain = buffer_.get();
    // Room for the held block in front of what is read.
    if (!inner_->read(plain + CIceKey::kBlockSize, &got, kBufferSize - CIceKey::kBlockSize))
        return false;
    // The cipher works on whole blocks, so a read that returns a partial block fails the stream.
    if (got % CIceKey::kBlockSize != 0)
        return false;
    // Refilling discards what is left in the buffer; read calls it only after all of it has been
    // handed out.
    pos_ = used_ = 0;
    // An empty read means the inner stream has ended, so the held block is the padded last block.
    if (got == 0) {
        innerDone_ = true;
        if (!hasHeld_)
            return false; // at least the padding block must be there
        unsigned char last[CIceKey::kBlockSize];
        key_->decrypt(held_, last);
        hasHeld_ = false;
        // The final byte is the padding count written by finish; a value above kBlockSize - 1
        // cannot come from finish and fails the read, and a marker of kBlockSize - 1 leaves no
        // data bytes.
        unsigned pad = last[CIceKey::kBlockSize - 1];
        if (pad > CIceKey::kBlockSize - 1)
            return false;
        used_ = CIceKey::kBlockSize - 1 - pad;
        std::memcpy(plain, last, used_);
        return true;
    }
    size_t start = CIceKey::kBlockSize;
    // The block held from the previous refill goes into the room at the start of the buffer and is
    // deciphered with the new data; on the first refill that room stays unused.
    if (hasHeld_) {
        std::memcpy(plain, held_, CIceKey::kBlockSize);
        start = 0;
    }
    // end works out to got: new data occupies offsets kBlockSize up to kBlockSize + got, so its
    // last block starts at got.
    size_t end = CIceKey::kBlockSize + got - CIceKey::kBlockSize; // the new last block is held back
    std::memcpy(held_, plain + end, CIceKey::kBlockSize);
    hasHeld_ = true;
    // If a single block arrived on the first refill, nothing is deciphered and read calls refill
    // again.
    for (size_t at = start; at < end; at += CIceKey::kBlockSize)
        key_->decrypt(plain + at, plain + at);
    pos_ = start;
    used_ = end;
    return true;
}

bool CIceStream::read(void *buffer, size_t *count, size_t size) {
    *count = 0;
    if (mode_ != kRead)
        return false;
    auto *out = static_cast<unsigned char *>(buffer);
    // Copies until size bytes are done, refilling as needed; once the padded last block has been
    // handed out, eof_ is set and the count may be short.
    while (*count < size) {
        if (pos_ < used_) {
            size_t piece = std::min(size - *count, used_ - pos_);
            std::memcpy(out + *count, buffer_.get() + pos_, piece);
            pos_ += piece;
            *count += piece;
        } else if (innerDone_) {
            eof_ = true;
            break;
        } else if (!refill()) {
            return false;
        }
    }
    return true;
}
