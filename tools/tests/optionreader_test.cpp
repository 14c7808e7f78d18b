/*
 * Tests OptionReader by turning each list of strings into a real argv: read() writes a
 * configuration file, puts its path wherever FILE appears, adds the program name and passes a
 * null-ended pointer array to a freshly reset reader. A table of command lines checks the Result
 * and, when a slot is named, the value left in it. A second test checks that the words of a
 * password are zeroed inside the argv strings themselves.
 */
#include "optionreader.h"

#include "qktest.h"

#include <string>
#include <vector>

namespace {

using R = OptionReader::Result;

class OptionReaderTest : public qk::test::RootFixture {
  protected:
    // Reads the arguments after the program's name; FILE stands for an
    // existing configuration file.
    R read(std::vector<std::string> args) {
        // Written on every call, so FILE always names a file that exists; the missing-file case
        // passes its own path instead.
        std::string file = writeFile("cfg.ini", "[Folders]\n");
        storage_.assign(1, "qkinstallcfg");
        for (auto &a : args)
            storage_.push_back(a == "FILE" ? file : a);
        // The pointers point into storage_, a member, so any writes the reader makes through argv
        // can still be read after the call, as the password test does; argc leaves out the
        // trailing nullptr.
        std::vector<char *> argv;
        for (auto &s : storage_)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // A new reader for each call, so values from an earlier case in the table cannot carry
        // into the next.
        reader_ = OptionReader();
        return reader_.read(static_cast<int>(storage_.size()), argv.data());
    }
    std::string value(OptionReader::Slot slot) const { return reader_.value(slot); }

    std::vector<std::string> storage_;
    OptionReader reader_;
};

TEST_F(OptionReaderTest, CommandLines) {
    // 260 characters, one more than the 259 that the last case shows a value is cut to.
    const std::string longArg(260, 'x');
    struct Case {
        const char *what;
        std::vector<std::string> args;
        R result;
        OptionReader::Slot slot;
        std::string value;
    };
    const Case cases[] = {
        {"too few entries", {"-u", "bob", "-a", "srv", "-f", "FILE"}, R::Usage, OptionReader::None, ""},
        {"server joined",
         {"-u", "bob", "-a", "my", "server", "-t", "guardNative", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::Server,
         "myserver"},
        {"blanks trimmed",
         {" -u ", " bob ", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::User,
         "bob"},
        {"digit after '-' is a value",
         {"-u", "bob", "-a", "srv", "-5", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::Server,
         "srv-5"},
        {"no password is fine",
         {"-u", "bob", "-p", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::Password,
         ""},
        {"unknown option before -f",
         {"-u", "bob", "-a", "srv", "-t", "g", "-x", "y", "-f", "FILE", "-l", "log"},
         R::Failed,
         OptionReader::None,
         ""},
        {"unknown option after the rest",
         {"-u", "bob", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log", "-X", "z"},
         R::Ok,
         OptionReader::Log,
         "log"},
        {"missing file",
         {"-u", "bob", "-a", "srv", "-t", "g", "-f", "/nonexistent/cfg.ini", "-l", "log"},
         R::Failed,
         OptionReader::None,
         ""},
        {"missing log",
         {"-u", "bob", "-a", "srv", "-t", "g", "-f", "FILE", "-l"},
         R::Failed,
         OptionReader::None,
         ""},
        {"long argument ends the value",
         {"-u", "bob", longArg, "more", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::User,
         "bob"},
        {"long argument first leaves it empty",
         {"-u", longArg, "bob", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Failed,
         OptionReader::None,
         ""},
        {"repeated option",
         {"-u", "first", "-a", "srv", "-u", "second", "-t", "g", "-f", "FILE", "-l", "log"},
         R::Ok,
         OptionReader::User,
         "second"},
        {"value cut at 259",
         {"-u", "bob", "-a", std::string(200, 'a'), std::string(200, 'b'), "-t", "g", "-f", "FILE", "-l",
          "log"},
         R::Ok,
         OptionReader::Server,
         std::string(200, 'a') + std::string(59, 'b')},
    };
    // Every case checks the result; the value is checked only when a slot is named, since the
    // failing cases leave nothing to compare.
    for (const Case &c : cases) {
        EXPECT_EQ(read(c.args), c.result) << c.what;
        if (c.slot != OptionReader::None) {
            EXPECT_EQ(value(c.slot), c.value) << c.what;
        }
    }
}

TEST_F(OptionReaderTest, PasswordBytesAreOverwrittenOnceRead) {
    ASSERT_EQ(read({"-u", "bob", "-p", "pass", "word", "-a", "srv", "-t", "g", "-f", "FILE", "-l", "log"}),
              R::Ok);
    // The words after -p are joined without a separator, as "my" and "server" give "myserver".
    EXPECT_EQ(value(OptionReader::Password), "password");
    // storage_ holds the program name at 0, so "-p" is at 3 and "pass" and "word" are at 4 and 5;
    // each keeps its length but becomes NUL bytes, while "bob" at 2 stays readable.
    EXPECT_EQ(storage_[4], std::string(4, '\0'));
    EXPECT_EQ(storage_[5], std::string(4, '\0'));
    EXPECT_EQ(storage_[2], "bob");
}

} // namespace
