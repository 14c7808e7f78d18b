// OptionReader: the configurator's command line. Options are arguments that
// begin with '-', are longer than one character and whose second character is
// not a digit; the value of an option is the following arguments joined
// without separators up to the next option.
#pragma once

#include <cstddef>
#include <string>

class OptionReader {
  public:
    enum Slot { None = 0, User, Password, Server, File, Log, AuthType, kSlotCount };
    // Each value is shorter than this.
    static constexpr std::size_t kValueSize = 260;
    enum class Result { Ok, Usage, Failed };
    // The usage text.
    static const char *const kUsageText;

    // Reads argv (trimming each argument in place). Usage: fewer than 8
    // entries, the usage text written to standard output. Failed: the
    // configuration file does not exist, or a required value is empty. The
    // bytes of the password's arguments are overwritten once read, so the
    // process list no longer shows them.
    Result read(int argc, char **argv);

    const std::string &value(Slot slot) const { return values_[slot]; }
    // After Failed: what failed and what to check, for standard error.
    const std::string &problem() const { return problem_; }

  private:
    std::string values_[kSlotCount];
    std::string problem_;
};
