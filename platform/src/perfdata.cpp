// The performance data's Process object, written field by field in the
// documented layout of the 64-bit structures.
#include "qkwin/perfdata.h"

#include "qkwin/codepage.h"
#include "qkwin/error.h"
#include "qkwin/registry.h"
#include "qkwin/toolhelp.h"

#include <cstring>
#include <string>

namespace {

// Byte sizes of the 64-bit structures; the offsets written and patched below assume them.
constexpr DWORD kDataBlockSize = 88;   // PERF_DATA_BLOCK
constexpr DWORD kObjectTypeSize = 64;  // PERF_OBJECT_TYPE
constexpr DWORD kCounterDefSize = 40;  // PERF_COUNTER_DEFINITION
constexpr DWORD kInstanceDefSize = 24; // PERF_INSTANCE_DEFINITION
constexpr DWORD kCounterBlockSize = 8; // PERF_COUNTER_BLOCK and the one DWORD counter
constexpr DWORD kPerfCounterRawcount = 0x00010000;
constexpr DWORD kDetailNovice = 100;

// Builds the block by appending fields; u32 and u64 emit little-endian bytes explicitly, u16
// copies the value's bytes as stored, and patch32 overwrites a length once it is known.
class Writer {
  public:
    void u16(uint16_t v) { bytes(&v, 2); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    void bytes(const void *p, size_t n) {
        const BYTE *b = static_cast<const BYTE *>(p);
        for (size_t i = 0; i < n; ++i)
            out.push_back(b[i]);
    }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<BYTE>(v >> (8 * i));
    }
    std::vector<BYTE> out;
};

// UTF-16 code units of an ANSI text, with the terminating zero.
std::u16string wide(const std::string &text) {
    // The first call asks for the length with the NUL; on failure the result is a single NUL.
    // "init" gives 5 units, 10 bytes.
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::u16string out(n > 0 ? static_cast<size_t>(n) : 1, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()), n);
    return out;
}

// The index of a name in the Counters list, or 0.
DWORD indexOf(const std::vector<std::pair<DWORD, std::string>> &counters, const std::string &name) {
    for (const auto &c : counters)
        if (c.second == name)
            return c.first;
    return 0;
}

std::vector<std::pair<DWORD, std::string>> readCounters() {
    std::vector<std::pair<DWORD, std::string>> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    // Counters is a REG_MULTI_SZ of alternating index and name strings; other types are ignored.
    DWORD size = 0, type = 0;
    if (RegQueryValueExA(key, "Counters", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        // Two extra zero bytes make sure the list ends in an empty string even if the stored data
        // lacks its terminators.
        std::string list(size + 2, '\0');
        if (RegQueryValueExA(key, "Counters", nullptr, &type, reinterpret_cast<BYTE *>(list.data()), &size) ==
            ERROR_SUCCESS) {
            const char *p = list.c_str();
            while (*p) {
                std::string index = p;
                p += index.size() + 1;
                // An index with no name after it ends the list and is dropped.
                if (!*p)
                    break;
                std::string name = p;
                p += name.size() + 1;
                out.emplace_back(static_cast<DWORD>(std::strtoul(index.c_str(), nullptr, 10)), name);
            }
        }
    }
    RegCloseKey(key);
    return out;
}

std::string baseName(const std::string &path) {
    // Drops the folders and the last extension but keeps a leading dot: "/usr/bin/tool.bin" gives
    // "tool", "/x/.hidden" stays ".hidden".
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

namespace qk {

// One Process object with one counter, "ID Process"; every given instance plus "_Total" with pid 0
// gets its name and pid as the counter value.
std::vector<BYTE> processPerfBlock(DWORD processIndex, DWORD idProcessIndex,
                                   const std::vector<PerfInstance> &instancesIn) {
    std::vector<PerfInstance> instances = instancesIn;
    instances.push_back({0, "_Total"});
    Writer w;
    // PERF_DATA_BLOCK
    for (char16_t c : std::u16string(u"PERF"))
        w.u16(static_cast<uint16_t>(c));
    w.u32(1);                                  // LittleEndian
    w.u32(1);                                  // Version
    w.u32(1);                                  // Revision
    w.u32(0);                                  // TotalByteLength, patched below
    w.u32(kDataBlockSize);                     // HeaderLength
    w.u32(1);                                  // NumObjectTypes
    w.i32(static_cast<int32_t>(processIndex)); // DefaultObject
    w.zeros(16);                               // SystemTime
    // The 88-byte header is 8 signature bytes, six DWORDs, DefaultObject, SystemTime and these 4
    // bytes, then three 64-bit times and two DWORDs; TotalByteLength sits at offset 20.
    w.zeros(4);                                // alignment of the 64-bit fields
    w.u64(0);                                  // PerfTime
    w.u64(0);                                  // PerfFreq
    w.u64(0);                                  // PerfTime100nSec
    w.u32(0);                                  // SystemNameLength
    w.u32(0);                                  // SystemNameOffset
    // PERF_OBJECT_TYPE
    size_t object = w.out.size();
    w.u32(0);                                      // TotalByteLength, patched below
    // Instances start 104 bytes after the object, right after its header and the one counter
    // definition.
    w.u32(kObjectTypeSize + kCounterDefSize);      // DefinitionLength
    w.u32(kObjectTypeSize);                        // HeaderLength
    w.u32(processIndex);                           // ObjectNameTitleIndex
    w.u32(0);                                      // ObjectNameTitle
    w.u32(processIndex + 1);                       // ObjectHelpTitleIndex
    w.u32(0);                                      // ObjectHelpTitle
    w.u32(kDetailNovice);                          // DetailLevel
    w.u32(1);                                      // NumCounters
    w.i32(0);                                      // DefaultCounter
    w.i32(static_cast<int32_t>(instances.size())); // NumInstances
    w.u32(0);                                      // CodePage: names are UTF-16
    w.u64(0);                                      // PerfTime
    w.u64(0);                                      // PerfFreq
    // PERF_COUNTER_DEFINITION of "ID Process"
    w.u32(kCounterDefSize);
    w.u32(idProcessIndex);
    w.u32(0);
    w.u32(idProcessIndex + 1);
    w.u32(0);
    w.i32(0);                    // DefaultScale
    w.u32(kDetailNovice);        // DetailLevel
    w.u32(kPerfCounterRawcount); // CounterType
    w.u32(4);                    // CounterSize
    w.u32(4);                    // CounterOffset: after the block's ByteLength
    for (const PerfInstance &instance : instances) {
        std::u16string name = wide(instance.name);
        DWORD nameBytes = static_cast<DWORD>(name.size() * 2);
        // Names are padded to 8 bytes: "init" has 10 bytes with the NUL, is padded to 16, and its
        // instance takes 24 + 16 + 8 = 48 bytes.
        DWORD padded = (nameBytes + 7) / 8 * 8;
        // PERF_INSTANCE_DEFINITION, its name, then PERF_COUNTER_BLOCK and the counter
        w.u32(kInstanceDefSize + padded); // ByteLength
        w.u32(0);                         // ParentObjectTitleIndex
        w.u32(0);                         // ParentObjectInstance
        w.i32(-1);                        // UniqueID: PERF_NO_UNIQUE_ID
        w.u32(kInstanceDefSize);          // NameOffset
        w.u32(nameBytes);                 // NameLength, with the terminating zero
        for (char16_t c : name)
            w.u16(static_cast<uint16_t>(c));
        w.zeros(padded - nameBytes);
        w.u32(kCounterBlockSize);
        w.u32(instance.pid);
    }
    // Offset 20 is the data block's TotalByteLength: the whole block.
    w.patch32(20, static_cast<uint32_t>(w.out.size()));
    // The object's TotalByteLength runs from its start at offset 88 to the end.
    w.patch32(object, static_cast<uint32_t>(w.out.size() - object));
    return w.out;
}

} // namespace qk

namespace qk::detail {

LONG queryPerformanceData(const char *valueName, DWORD *type, BYTE *data, DWORD *size) {
    // A buffer without its size is refused before any work is done.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    auto counters = readCounters();
    char *end = nullptr;
    DWORD index = valueName ? static_cast<DWORD>(std::strtoul(valueName, &end, 10)) : 0;
    // Only a plain decimal index equal to Process's index in Counters is answered; with no Process
    // entry indexOf gives 0, which is excluded, so every request fails.
    if (!valueName || end == valueName || *end || index == 0 || indexOf(counters, "Process") != index)
        return ERROR_FILE_NOT_FOUND;
    std::vector<PerfInstance> instances;
    for (const ListedProcess &p : listedProcesses())
        instances.push_back({p.pid, baseName(p.image)});
    // When Counters lacks "ID Process", the counter is titled with index 0.
    std::vector<BYTE> block = processPerfBlock(index, indexOf(counters, "ID Process"), instances);
    if (type)
        *type = REG_BINARY;
    // Without size only the type is reported; with size and no data, the needed size is returned
    // below.
    if (!size)
        return ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(block.size());
    // A buffer that is too small gets the needed size and ERROR_MORE_DATA, and nothing is copied.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data)
        std::memcpy(data, block.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace qk::detail
