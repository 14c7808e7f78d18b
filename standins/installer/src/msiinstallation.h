// The one installation of the process: its properties, package tables,
// component and feature states, modes, log, the products installed on the
// machine and the versions of files, all from a fixture (README.md).
#pragma once

#include "msicondition.h"
#include "msidatabase.h"
#include "msiformat.h"
#include "msirecord.h"

#include "qkwin/msi.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qkmsi {

// The phase an action runs in: immediate actions see the whole installation,
// the others only CustomActionData, ProductCode and UserSID.
enum class Phase { Immediate = 0, Deferred = 1, Rollback = 2, Commit = 3 };

struct StatePair {
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
};

struct Product {
    INSTALLSTATE state = INSTALLSTATE_DEFAULT;
    std::string upgradeCode;
    std::map<std::string, std::string> info;       // MsiGetProductInfoA
    std::map<std::string, std::string> components; // component code -> key path
    std::map<std::string, INSTALLSTATE> features;
};

struct FileVersion {
    std::string version;
    std::string language;
};

// A window of the fixture, made in the window table for this process.
struct FixtureWindow {
    std::string className, title;
    bool visible = true;
    bool focus = false;
    int parent = -1; // index of the parent in the list, -1 for a top-level window
};

// What an action's handle sees.
struct ActionView {
    Phase phase = Phase::Immediate;
    std::string action;
    std::string customActionData;
};

class Installation {
  public:
    // Reads a fixture (JSON text); null with the reason in error.
    static std::shared_ptr<Installation> load(const std::string &json, const std::string &logPath,
                                              std::string &error);

    // The installation of the process (null when none is open), and its lock.
    static std::shared_ptr<Installation> current();
    static void setCurrent(std::shared_ptr<Installation> installation);
    static std::recursive_mutex &lock();

    std::string property(const ActionView &view, const std::string &name) const;
    std::string property(const std::string &name) const;
    // "" removes the property.
    void setProperty(const std::string &name, const std::string &value);

    FormatContext formatContext(const ActionView *view) const;
    std::string format(const ActionView *view, const Record &record) const;
    MSICONDITION condition(const ActionView &view, const std::string &text) const;

    // One line of the log (line ends inside written as "\n"; values of the
    // properties named in MsiHiddenProperties masked).
    void log(const std::string &line) const;
    // The text of a message as the log takes it, and the answer of the box.
    int message(const ActionView &view, int type, const Record &record);

    std::string filePath(const std::string &fileKey) const;
    std::string componentFolder(const std::string &component) const;

    bool mode(int mode) const { return modes_.count(mode) != 0; }
    void setMode(int mode, bool on);
    void setInstallLevel(int level);
    // The standard actions this installer knows (ResolveSource); false for others.
    bool standardAction(const std::string &name, UINT &result);

    std::shared_ptr<Database> database() const { return database_; }
    std::map<std::string, StatePair> &components() { return components_; }
    std::map<std::string, StatePair> &features() { return features_; }
    const std::map<std::string, Product> &products() const { return products_; }
    const std::map<int, Field> &summary() const { return summary_; }
    const std::vector<std::string> &sequence() const { return sequence_; }
    const std::vector<FixtureWindow> &windows() const { return windows_; }
    // The version of a file (by its path, '\' read as '/'); null when none is known.
    const FileVersion *fileVersion(const std::string &path) const;

  private:
    Installation() = default;
    bool read(const std::string &json, std::string &error);
    void standardProperties();

    std::map<std::string, std::string> properties_;
    std::shared_ptr<Database> database_;
    std::map<std::string, StatePair> components_, features_;
    std::map<std::string, Product> products_;
    std::map<std::string, FileVersion> fileVersions_;
    std::map<int, Field> summary_;
    std::vector<std::string> sequence_;
    std::vector<FixtureWindow> windows_;
    std::set<int> modes_;
    std::string sourceDir_;
    std::string logPath_;
};

} // namespace qkmsi
