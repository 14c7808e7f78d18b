// Byte streams that chain into each other to write and read the protected XML
// file (protectedfile.h): a file, a zlib compressor or decompressor, and an
// ICE encipherer or decipherer. A stream does not own its inner stream; the
// inner one must outlive it. Modes: 0 closed, 1 read, 2 write.
#pragma once

#include "cicekey.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <zlib.h>

class CStream {
  public:
    enum Mode { kClosed = 0, kRead = 1, kWrite = 2 };

    CStream() = default;
    CStream(const CStream &) = delete;
    CStream &operator=(const CStream &) = delete;
    virtual ~CStream() = default;

    // Write mode: pushes out everything buffered; true on success.
    virtual bool finish() = 0;
    int getMode() const { return mode_; }
    virtual bool isEof() const = 0;
    // Reads up to size bytes; *count the bytes read (0 at the end). False on
    // an error or damaged input.
    virtual bool read(void *buffer, size_t *count, size_t size) = 0;
    virtual bool write(const void *data, size_t size) = 0;

  protected:
    int mode_ = kClosed;
};

// A buffered file; written files are created 0600.
class CFileStream : public CStream {
  public:
    ~CFileStream() override;

    bool open(const char *path, int mode);
    bool close();

    bool finish() override { return true; }
    bool isEof() const override;
    bool read(void *buffer, size_t *count, size_t size) override;
    bool write(const void *data, size_t size) override;

  private:
    FILE *file_ = nullptr;
};

// zlib format (default level, window 15, memory level 8, default strategy)
// into or out of an inner stream of the same mode.
class CZlibStream : public CStream {
  public:
    static constexpr size_t kBufferSize = 16384;

    ~CZlibStream() override;

    bool open(CStream *inner, int mode);
    // Finishes a write stream, then ends the zlib stream.
    bool close();

    bool finish() override;
    bool isEof() const override { return eof_; }
    bool read(void *buffer, size_t *count, size_t size) override;
    bool write(const void *data, size_t size) override;
    // Read mode: bytes taken from the inner stream that the zlib stream did
    // not use (after its end, they follow it).
    size_t unusedInput() const { return mode_ == kRead ? zs_.avail_in : 0; }

  private:
    void end();

    CStream *inner_ = nullptr;
    z_stream zs_{};
    std::unique_ptr<unsigned char[]> buffer_;
    bool eof_ = false;
    bool finished_ = false;
};

// ICE-enciphered 8-byte blocks, each on its own, into or out of an inner
// stream of the same mode. The last block is padded: k bytes left (0 to 7),
// 7 - k zero bytes, then the byte 7 - k; a reader drops the padding.
class CIceStream : public CStream {
  public:
    static constexpr size_t kBufferSize = 16368; // 2046 blocks

    ~CIceStream() override;

    bool open(CStream *inner, int mode, const unsigned char *key);
    // Finishes a write stream.
    bool close();

    bool finish() override;
    bool isEof() const override { return eof_; }
    bool read(void *buffer, size_t *count, size_t size) override;
    bool write(const void *data, size_t size) override;

  private:
    bool flushBlocks(size_t bytes);
    bool refill();

    CStream *inner_ = nullptr;
    std::unique_ptr<CIceKey> key_;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t used_ = 0; // write: bytes collected; read: end of the plain bytes
    size_t pos_ = 0;  // read: next plain byte to hand out
    unsigned char held_[CIceKey::kBlockSize] = {};
    bool hasHeld_ = false;
    bool innerDone_ = false;
    bool eof_ = false;
    bool finished_ = false;
};
