// The enterprise servers' service command lines, carried over an upgrade.
#pragma once

#include "msihelpers.h"

#include <string>

// A block of the process heap, freed by its destructor.
class CHeapBlock {
  public:
    CHeapBlock() = default;
    virtual ~CHeapBlock();
    CHeapBlock(const CHeapBlock &) = delete;
    CHeapBlock &operator=(const CHeapBlock &) = delete;
    // Frees the old block and allocates size bytes (0 leaves none).
    void alloc(size_t size);
    void *data() const { return block_; }

  private:
    void *block_ = nullptr;
};

bool SaveServiceCmdLine(MSIHANDLE h, const char *service, const char *property);
bool SplitImagePath(const char *imagePath, std::string &program, std::string &options);
bool CmdLineOptionsFromCAData(MSIHANDLE h);
bool UpdateCmdLine(MSIHANDLE h, const char *service, const char *savedOptions, const char *settingsKey);
int FixReportObjectType(const char *service, std::string &options);
DWORD UpdateServerServicePath(MSIHANDLE h, const char *service, const char *command);
int CopyRegistryTree(HKEY sourceRoot, const char *sourcePath, HKEY targetRoot, const char *targetPath);
void AddCmdLineOption(std::string &commandLine, const char *option);

namespace setup {

// The saved options of a record of the server table (0 to 7).
const std::string &savedOptions(int record);

} // namespace setup
