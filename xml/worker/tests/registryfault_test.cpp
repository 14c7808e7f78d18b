// A registry that the worker cannot read is told apart from a setting that is
// missing: the worker names the registry's own reason, its file among it.
#include "workerfixture.h"
#include "workerstatus.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace wktest;

class RegistryFault : public WorkerTest {};

TEST_F(RegistryFault, AWorkerThatCannotReadTheRegistrySaysWhy) {
    const std::string db = path("registry.db"), moved = path("registry.moved");
    struct Fault {
        const char *name;
        std::function<bool()> make, undo;
        const char *reason;
    } faults[] = {
        {"a file of another user", [&] { return ::geteuid() == 0 && ::chown(db.c_str(), 61234, 61234) == 0; },
         [&] { return ::chown(db.c_str(), 0, 0) == 0; }, "Permission denied"},
        {"a folder in its place",
         [&] { return std::rename(db.c_str(), moved.c_str()) == 0 && ::mkdir(db.c_str(), 0700) == 0; },
         [&] { return ::rmdir(db.c_str()) == 0 && std::rename(moved.c_str(), db.c_str()) == 0; },
         "Is a directory"},
    };
    size_t made = 0;
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        if (!f.make())
            continue;
        ++made;
        auto [code, text] = listTemplatesToStandardError();
        EXPECT_EQ(code, WK_SETTINGS_MISSING);
        ASSERT_TRUE(f.undo());
        // Without its settings the worker has no log: the causes go to standard error.
        const std::string cause = ": " + db + ": " + f.reason;
        for (const std::string &setting :
             {"\"Log Path\" under HKLM\\" + kTlx, "\"ZPS Name\" under HKLM\\" + kAdmin}) {
            size_t at = text.find("qkjobrunner: Setting " + setting + " cannot be read: ");
            EXPECT_NE(at, std::string::npos) << setting << "\n" << text;
            EXPECT_NE(text.find(cause, at), std::string::npos) << setting << "\n" << text;
        }
        EXPECT_EQ(text.find("is missing"), std::string::npos) << text;
    }
    if (made < std::size(faults))
        GTEST_SKIP() << "only " << made << " of the faults can be made here";
}

} // namespace
