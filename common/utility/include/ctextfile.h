// A line-oriented text file over a buffered stdio stream: read lines, or
// write texts as they are (the caller adds line ends). Lines are read in
// every line-end form: LF, CR LF and CR CR LF all end a line, and the
// carriage returns before the line feed are not part of the line. New files
// are created readable and writable by their owner only.
#pragma once

#include <cstdio>

class CTextFile {
  public:
    enum Mode { Closed = 0, Read = 1, Write = 2, Append = 3 };

    // growthStep: bytes added to the line buffer each time a line does not fit.
    explicit CTextFile(int growthStep = 128);
    CTextFile(const CTextFile &) = delete;
    CTextFile &operator=(const CTextFile &) = delete;
    virtual ~CTextFile();

    // Closes first; opens for reading, writing (truncating) or appending.
    // False for another mode or when the file cannot be opened.
    bool open(const char *path, int mode);
    // The next line without its line end, valid until the next call; false
    // at the end of the file, on a read error, or when not reading.
    bool readLine(const char *&line);
    // Writes the text as it is; false on failure or when not writing.
    bool writeString(const char *text);
    // Closes the stream and frees the line buffer. False when data written
    // could not be stored (the file is closed all the same).
    bool close();

    int getMode() const noexcept { return m_mode; }
    // The open stream (for flushing), or null.
    FILE *getStream() const noexcept { return m_stream; }

  private:
    bool grow();

    int m_mode = Closed;
    FILE *m_stream = nullptr;
    char *m_buffer = nullptr;
    size_t m_bufferSize = 0;
    size_t m_growthStep;
};
