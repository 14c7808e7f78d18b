// The file repository: paths, puts, commits, copies, overwrites and removal.
#include "esfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace estest;

// Adds nothing to EsTest; it only gives the repository tests their own suite name and the
// fixture's server, logon and path helpers.
class EsRepository : public EsTest {};

// Reads the whole file in binary mode so that embedded NUL and 0xff bytes take part in the
// comparison.
std::string fileContent(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(EsRepository, RootAndFolderPaths) {
    startServer();
    ESHANDLE h = logon();
    Text root, folder;
    ASSERT_EQ(es().ESGetFRRootPath(h, &root.p), ES_SUCCESS);
    EXPECT_EQ(root.str(), "qfs://frs/");
    const struct {
        const char *path;
        ESStatus status;
        const char *folder;
    } cases[] = {
        {"qfs://frs/A/B/f.xml", ES_SUCCESS, "a/b/"},
        {"qfs://FRS/Data/f.xml", ES_SUCCESS, "data/"},
        {"qfs://frs/f.xml", ES_SUCCESS, ""},
        {"QFS://frs/A/f.xml", ES_INVALID_PARAMETER, nullptr},
        {"qfs://other/A/f.xml", ES_INVALID_PARAMETER, nullptr},
        {"frs/A/f.xml", ES_INVALID_PARAMETER, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(es().ESGetFolderPath(h, c.path, &folder.p), c.status) << c.path;
        // A null expected folder means the entry must leave its output null on failure.
        if (c.folder != nullptr)
            EXPECT_EQ(folder.str(), c.folder) << c.path;
        else
            EXPECT_EQ(folder.p, nullptr) << c.path;
    }
    // The uppercase scheme is refused by both entries, but with different codes: remove reports
    // its own failure code, while overwrite reports an invalid parameter.
    EXPECT_EQ(es().ESRemoveFile(h, "QFS://frs/A/f.xml"), ES_REMOVE_FILE_FAILED);
    EXPECT_EQ(es().ESOverwriteFile(h, localFile("x", "x").c_str(), "QFS://frs/A/f.xml"),
              ES_INVALID_PARAMETER);
}

TEST_F(EsRepository, PutGetCommitAndRemove) {
    startServer();
    ESHANDLE h = logon();
    // The explicit length 15 keeps the bytes after the embedded NUL: "<data>" is 6, NUL and 0xff
    // are 2, "</data>" is 7.
    std::string local = localFile("data.xml", std::string("<data>\0\xff</data>", 15));
    Text stored, first, second, third, key;
    // The put hands out five texts: the stored path, three further paths and a commit key.
    ASSERT_EQ(es().ESPutFileUniqueNoCommit(h, local.c_str(), "jobs/", "job", ".xml", &stored.p, &first.p,
                                           &second.p, &third.p, &key.p),
              ES_SUCCESS);
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(stored.str().rfind("qfs://frs/jobs/job", 0), 0u) << stored.str();
    // The unique name has the same length as a name with eight characters between the prefix and
    // the extension.
    EXPECT_EQ(stored.str().size(), std::string("qfs://frs/jobs/job12345678.xml").size());
    EXPECT_EQ(first.str(), "");
    EXPECT_EQ(second.str(), ""); // the server's "UNDEFINED"
    EXPECT_EQ(third.str(), stored.str().substr(10));
    EXPECT_FALSE(key.str().empty());

    // Uncommitted, yet readable and removable.
    std::string copy = path("copy.xml");
    ASSERT_EQ(es().ESGetFile(h, stored.p, copy.c_str()), ES_SUCCESS);
    EXPECT_EQ(fileContent(copy), fileContent(local));
    ASSERT_EQ(es().ESRemoveFile(h, stored.p), ES_SUCCESS);
    // After removal the file can no longer be fetched, and the error text names the stored path.
    EXPECT_EQ(es().ESGetFile(h, stored.p, copy.c_str()), ES_GET_FILE_FAILED);
    EXPECT_EQ(errorText(h, 0), "Failed to get or access file " + stored.str() + " from File Repository.");
    EXPECT_EQ(es().ESRemoveFile(h, stored.p), ES_REMOVE_FILE_FAILED);
    // The key of a removed, uncommitted file can no longer be committed.
    EXPECT_EQ(es().ESPutFileCommit(h, key.p), ES_PUT_FILE_FAILED);
    // The doubled space is where a path would stand; this failure carries none.
    EXPECT_EQ(errorText(h, 0), "Failed to put file  to File Repository.");

    // Put and commit; the commit key works once.
    ASSERT_EQ(es().ESPutFileUniqueNoCommit(h, local.c_str(), "", "f", ".xml", &stored.p, &first.p, &second.p,
                                           &third.p, &key.p),
              ES_SUCCESS);
    ASSERT_EQ(es().ESPutFileCommit(h, key.p), ES_SUCCESS);
    // A second commit with the same key fails.
    EXPECT_EQ(es().ESPutFileCommit(h, key.p), ES_PUT_FILE_FAILED);
    // stateColumn reads the server's state tables directly, confirming that the commit set the
    // row's committed flag.
    EXPECT_EQ(stateColumn("SELECT committed FROM repo_files WHERE path = '" + stored.str() + "'"),
              std::vector<std::string>{"1"});
    // A local file that does not exist fails the put and resets the stored-path and key outputs to
    // null.
    EXPECT_EQ(es().ESPutFileUniqueNoCommit(h, path("missing").c_str(), "", "f", ".xml", &stored.p, &first.p,
                                           &second.p, &third.p, &key.p),
              ES_PUT_FILE_FAILED);
    EXPECT_EQ(stored.p, nullptr);
    EXPECT_EQ(key.p, nullptr);
    // A folder that climbs out with "../" is refused.
    EXPECT_EQ(es().ESPutFileUniqueNoCommit(h, local.c_str(), "../up/", "f", ".xml", &stored.p, &first.p,
                                           &second.p, &third.p, &key.p),
              ES_PUT_FILE_FAILED);
}

TEST_F(EsRepository, OverwriteReplacesTheContentAndLeavesNoTemporaryFile) {
    startServer();
    ESHANDLE h = logon();
    Text stored, first, second, third, key;
    ASSERT_EQ(es().ESPutFileUniqueNoCommit(h, localFile("v1", "first").c_str(), "Data/", "r", ".txt",
                                           &stored.p, &first.p, &second.p, &third.p, &key.p),
              ES_SUCCESS);
    ASSERT_EQ(es().ESPutFileCommit(h, key.p), ES_SUCCESS);
    ASSERT_EQ(es().ESOverwriteFile(h, localFile("v2", "second version").c_str(), stored.p), ES_SUCCESS);
    std::string copy = path("copy.txt");
    ASSERT_EQ(es().ESGetFile(h, stored.p, copy.c_str()), ES_SUCCESS);
    EXPECT_EQ(fileContent(copy), "second version");
    // No repository row with "~es" in its path remains after the overwrite.
    EXPECT_EQ(stateColumn("SELECT COUNT(*) FROM repo_files WHERE path LIKE '%~es%'"),
              std::vector<std::string>{"0"});
    // Only one row exists in total, so the overwrite replaced the content in place rather than
    // adding a file.
    EXPECT_EQ(stateColumn("SELECT COUNT(*) FROM repo_files"), std::vector<std::string>{"1"});
}

} // namespace
