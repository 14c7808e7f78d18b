// CTableFile: an open file of the row store, written straight to its
// descriptor (the row store buffers record text itself, so a failed write is
// seen where it happens), or through a buffer of its own that the row store
// writes out at points it chooses (memo entries). Files are never reached
// through a symbolic link and are created 0600: they hold report data.
#pragma once

#include "cstrbuf.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CTableFile : public CListItem {
  public:
    enum class Mode {
        CreateNew, // a new file; fails when the path exists
        Append,    // an existing file or a new one, written at its end
    };

    CTableFile() = default;
    CTableFile(const CTableFile &) = delete;
    CTableFile &operator=(const CTableFile &) = delete;
    ~CTableFile() override; // closes

    // false with errno set when the file cannot be opened.
    bool open(const char *path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    // true when the descriptor closed cleanly (also when none was open).
    // Buffered bytes not yet written are dropped.
    bool close();

    // Writes text with every "\n" written as "\r\n" (text-mode line ends).
    bool writeText(const char *text, size_t length);
    // Writes bytes unchanged; a failed write leaves the file as it was.
    bool writeBytes(const void *data, size_t length);
    // The current end of the file, buffered bytes included; -1 when it
    // cannot be told.
    int64_t endOffset() const;

    // Bytes kept in the file's buffer until writeBuffered, which writes them
    // as writeBytes does (a failure leaves the file as it was and drops them).
    void buffer(const void *data, size_t length);
    size_t buffered() const { return buffer_.size(); }
    bool writeBuffered();
    // Drops the buffered bytes from the n-th on (those of a record that is dropped).
    void dropBufferedFrom(size_t n);

    // Keeps the end of what is written now; rollBack takes the file back to
    // it and drops what is buffered, so that a set of writes that failed part
    // way leaves nothing of itself. False when the file cannot be taken back.
    void markEnd();
    bool rollBack();

  private:
    int fd_ = -1;
    // The file's size, kept as it is written (only this object writes it),
    // so neither a write nor endOffset asks the system; -1 when unknown.
    int64_t size_ = -1;
    int64_t mark_ = -1; // the end that markEnd kept
    std::string scratch_;
    std::string buffer_;
};
