/*
 * Turns a plain file into a protected one and back. The key is built from a table, which is read
 * from the registry when it holds a value of the right size, XORed with the leading characters of
 * the repository's file name without its folder or extension. Writing pumps the source into a
 * CZlibStream that writes into a CIceStream over the target file. Reading opens the same chain
 * over the source the other way round and checks that the compressed data ends exactly where the
 * CIceStream data does. Each layer is opened over the one it wraps, and the layers are finished
 * from the outermost inward.
 */
#include "protectedfile.h"

#include "cregistrykey.h"
#include "cstream.h"

#include <cstring>
#include <memory>
#include <new>

const unsigned char kDefaultProtectedKeyTable[kProtectedKeySize] = {0x48, 0x4A, 0x33, 0x1E,
                                                                    0xFA, 0xFB, 0xBB, 0xAE};

namespace {
constexpr size_t kPiece = 16384;
}

// Starts from the built-in table, so a missing key, an unreadable value or a value of any other
// length leaves the default in place.
void readProtectedKeyTable(unsigned char table[kProtectedKeySize]) {
    std::memcpy(table, kDefaultProtectedKeyTable, kProtectedKeySize);
    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    unsigned char value[kProtectedKeySize + 1];
    DWORD size = sizeof value;
    if (key.isOpen() && key.readBinary(kProtectedKeyValue, value, &size) && size == kProtectedKeySize)
        std::memcpy(table, value, kProtectedKeySize);
    key.close();
}

void buildProtectedKey(const unsigned char table[kProtectedKeySize], const char *repositoryPath,
                       unsigned char key[kProtectedKeySize]) {
    const char *name = repositoryPath == nullptr ? "" : repositoryPath;
    // Keeps only what follows the last '/' or '\\', so "dir/book.xml" gives "book.xml".
    for (const char *p = name; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char *dot = std::strrchr(name, '.');
    // The length stops at the last dot: "book.xml" gives 4, "a.b.c" gives 3, and a name with no
    // dot counts in full.
    size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    // Key byte i is table[i] XOR name[i] while the name lasts and 0 from there on, so a name
    // shorter than the key leaves zero bytes at the end.
    for (size_t i = 0; i < kProtectedKeySize; ++i)
        key[i] = i < length ? static_cast<unsigned char>(table[i] ^ static_cast<unsigned char>(name[i])) : 0;
}

namespace {

// Copies one stream into another until the source gives no more; a write
// that fails sets *writeFailed.
bool pump(CStream &from, CStream &to, bool *writeFailed = nullptr) {
    // The buffer is allocated without throwing, so a failed allocation comes back as false.
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
    if (!piece)
        return false;
    for (;;) {
        size_t got = 0;
        // A failed read returns without setting *writeFailed, which keeps read errors apart from
        // write errors for the caller.
        if (!from.read(piece.get(), &got, kPiece))
            return false;
        if (got == 0)
            return true;
        if (!to.write(piece.get(), got)) {
            if (writeFailed != nullptr)
                *writeFailed = true;
            return false;
        }
    }
}

} // namespace

bool writeProtectedFile(const char *source, const char *target, const unsigned char *key) {
    CFileStream in, out;
    CIceStream ice;
    CZlibStream zlib;
    // The && chain stops at the first failing step and returns false. zlib is finished before ice
    // so that its last output still passes through the CIceStream before the file is closed.
    return in.open(source, CStream::kRead) && out.open(target, CStream::kWrite) &&
           ice.open(&out, CStream::kWrite, key) && zlib.open(&ice, CStream::kWrite) && pump(in, zlib) &&
           zlib.finish() && ice.finish() && out.close() && in.close();
}

// *writeFailed ends true only when the target could not be opened, written or closed. This lets
// the caller tell a bad target apart from a bad or wrongly keyed source.
bool readProtectedFile(const char *source, const char *target, const unsigned char *key, bool *writeFailed) {
    bool unwritten = false;
    // A null pointer is redirected to a local so that the code below can set *writeFailed without
    // checks.
    if (writeFailed == nullptr)
        writeFailed = &unwritten;
    *writeFailed = false;
    CFileStream in, out;
    CIceStream ice;
    CZlibStream zlib;
    if (!in.open(source, CStream::kRead))
        return false;
    if (!out.open(target, CStream::kWrite)) {
        *writeFailed = true;
        return false;
    }
    if (!ice.open(&in, CStream::kRead, key) || !zlib.open(&ice, CStream::kRead) ||
        !pump(zlib, out, writeFailed))
        return false;
    // The zlib stream must end where the enciphered blocks do: whatever follows
    // it (and the padding block) is read through, so damage there fails too.
    unsigned char rest[CIceKey::kBlockSize];
    size_t extra = 0;
    // zlib must report its end with no leftover input, and one more CIceStream read must give no
    // bytes and reach its end. Any trailing data makes whole false.
    bool whole = zlib.isEof() && zlib.unusedInput() == 0 && ice.read(rest, &extra, sizeof rest) &&
                 extra == 0 && ice.isEof();
    // Closing the target sets *writeFailed afresh. Every stream is closed even after an earlier
    // close fails, and any failed close makes the result false.
    bool closed = out.close();
    *writeFailed = !closed;
    closed = zlib.close() && closed;
    closed = ice.close() && closed;
    closed = in.close() && closed;
    return whole && closed;
}
