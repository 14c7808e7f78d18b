// A client of the worker program for tests and tools: qkjobrunner as a child
// on two pipes, as the job portal runs it, and messages built and read with
// the pipe codec.
#pragma once

#include "pipechannel.h"

#include "qkwin/types.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wktest {

using Bytes = std::vector<unsigned char>;

// A field of a message: a text (with its NUL), a null field, or raw bytes.
struct Field {
    Field(const char *text);
    Field(std::nullptr_t) {}
    static Field raw(Bytes bytes);
    static Field flag(uint8_t value) { return raw({value}); }
    bool null = true;
    Bytes bytes;
};

Bytes message(uint16_t code, const std::vector<Field> &fields, uint8_t version = PIPE_PROTOCOL_VERSION);

// A message as read: its header and fields (nullopt for a null field).
struct Reply {
    PipeHeader header;
    std::vector<std::optional<Bytes>> fields;
    bool ok = false; // read and parsed whole
    std::string text(size_t i) const;
    int32_t int32(size_t i) const;
    uint16_t uint16(size_t i) const;
};

// qkjobrunner as a child on two pipes.
class WorkerProcess {
  public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;
    ~WorkerProcess();

    // Starts the worker (program: its path, "" for the one beside the test
    // binaries) with our environment and the extra "NAME=value" entries; its
    // standard error goes to errorOut (none when null).
    bool start(const std::vector<std::string> &env = {}, const std::string &program = "",
               HANDLE errorOut = nullptr);
    bool send(const Bytes &message);
    Reply reply();
    void closeInput();
    // The exit code; -1 when it does not end within the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    DWORD pid() const { return pid_; }

  private:
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;  // our end of its standard input
    HANDLE out_ = nullptr; // our end of its standard output
    DWORD pid_ = 0;
};

} // namespace wktest
