/*
 * Loads the language resource file that sits next to this library and shares it by use count. The
 * file name is the base name plus the user's language code plus ".dll", with the full code tried
 * first and then its first two letters. A non-null holder caches the loaded file and g_useCount
 * counts the users; freeLanguageResDll frees the file only for the last one. g_currentModule, set
 * once through startModuleTexts, is the table that loadModuleString and loadModuleStringTo read.
 * resourceText turns a table's UTF-8 strings into the ANSI code page.
 */
#include "resdll.h"

#include "restext.h"
#include "textutil.h"

#include "qkwin/codepage.h"
#include "qkwin/library.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/resource.h"
#include "qkwin/root.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// Per deliverable: each links its own copy of this library.
unsigned short g_useCount = 0;
// Null means no texts are loaded, and the module-string readers then return 0.
HRESMODULE g_currentModule = nullptr;

// Buffer size for the language code, NUL included.
constexpr size_t kLanguageSize = 257;

} // namespace

namespace xmlsupport {

// found reports whether the id exists, so a present but empty string can be told from a missing
// one; both return "".
std::string resourceText(const qk::ResourceTable &table, unsigned int id, bool *found) {
    std::optional<std::string_view> utf8 = table.findString(id);
    if (found)
        *found = utf8.has_value();
    if (!utf8 || utf8->empty())
        return std::string();
    return qk::toNarrow(CP_ACP, qk::toWide(CP_UTF8, *utf8));
}

} // namespace xmlsupport

HRESMODULE loadLanguageResDll(HRESMODULE module, const char *baseName, HRESMODULE *holder) {
    if (holder && *holder) {
        ++g_useCount;
        return *holder;
    }
    // The folder of the deliverable that carries this copy of the library.
    std::string path = qk::modulePath(reinterpret_cast<const void *>(&loadLanguageResDll));
    // Without a known path of its own, the caller's module is used instead.
    if (path.empty())
        return module;
    return loadLanguageResDllFrom(path.c_str(), module, baseName, holder);
}

HRESMODULE loadLanguageResDllFrom(const char *modulePath, HRESMODULE module, const char *baseName,
                                  HRESMODULE *holder) {
    if (!holder)
        return module;
    if (*holder) {
        ++g_useCount;
        return *holder;
    }
    // A fresh load starts counting from 0.
    g_useCount = 0;
    if (!modulePath || !baseName || !qk::isPlainName(baseName))
        return module;
    char drive[3], folder[256];
    // The folder part must end with a separator, since the base name is appended directly.
    splitPathDbcs(modulePath, drive, folder, nullptr, nullptr);
    char language[kLanguageSize];
    if (!getUserLanguage(language))
        return module;
    std::string stem = std::string(drive) + folder + baseName;
    HRESMODULE library = loadResDll((stem + language + ".dll").c_str());
    // A code "ENGB" tries stem+"ENGB.dll" first and then stem+"EN.dll".
    if (!library && std::strlen(language) > 2) {
        language[2] = '\0';
        library = loadResDll((stem + language + ".dll").c_str());
    }
    // When neither file loads, the holder stays null and the caller's module is returned.
    if (!library)
        return module;
    *holder = library;
    ++g_useCount;
    return library;
}

int getUserLanguage(char *buffer) {
    if (!buffer)
        return 0;
    buffer[0] = '\0';
    // The stored value may be up to kLanguageSize bytes, NUL included.
    GetProfileStringA("intl", "sLanguage", "", buffer, kLanguageSize);
    if (!buffer[0])
        return 0;
    // The code becomes part of a file name: letters only.
    for (const char *p = buffer; *p; ++p) {
        // Any non-letter clears the buffer, so no partial code is returned.
        if (!isAsciiLetter(static_cast<unsigned char>(*p))) {
            buffer[0] = '\0';
            return 0;
        }
    }
    return 1;
}

HRESMODULE loadResDll(const char *path) {
    if (!path)
        return nullptr;
    // System error dialogs are suppressed during the load, and the old mode is restored after it.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::unique_ptr<qk::ResourceFile> file;
    try {
        file = qk::ResourceFile::load(qk::resourceFilePath(path));
    } catch (const std::bad_alloc &) {
    }
    SetErrorMode(previous);
    // A file of any other version is discarded by the unique_ptr.
    if (!file || file->version() != kResDllVersion)
        return nullptr;
    // The caller now owns the file and must release it with freeResDll.
    return file.release();
}

void freeResDll(HRESMODULE library) {
    // Only loadResDll's files are freed here, never a compiled-in table.
    delete static_cast<const qk::ResourceFile *>(library);
}

bool freeLanguageResDll(HRESMODULE *holder) {
    if (!holder || !*holder)
        return true;
    // While other users remain, only the count drops and false is returned.
    if (g_useCount > 1) {
        --g_useCount;
        return false;
    }
    g_useCount = 0;
    // Clears the current module so that no reader uses the freed file.
    if (g_currentModule == *holder)
        g_currentModule = nullptr;
    freeResDll(*holder);
    *holder = nullptr;
    return true;
}

unsigned short languageResDllUses() { return g_useCount; }

void setCurrentResModule(HRESMODULE module) { g_currentModule = module; }

HRESMODULE currentResModule() { return g_currentModule; }

void startModuleTexts(HRESMODULE own, const char *baseName) {
    static std::once_flag once;
    static HRESMODULE holder = nullptr;
    // Runs once per process; later calls, whatever their arguments, change nothing.
    std::call_once(once, [&] { setCurrentResModule(loadLanguageResDll(own, baseName, &holder)); });
}

int loadModuleString(unsigned int id, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    // Sizes above 0xFFFF are capped at 0xFFFF.
    if (size > 0xFFFF)
        size = 0xFFFF;
    buffer[0] = '\0';
    if (!g_currentModule)
        return 0;
    try {
        bool found = false;
        std::string text = xmlsupport::resourceText(*g_currentModule, id, &found);
        if (!found)
            return 0;
        copyDbcs(buffer, text.c_str(), size);
        // Returns 1 only if the whole text and its NUL fit: with size 10, an 8-byte text gives 1
        // and a 9-byte text gives 0.
        return text.size() + 1 < size ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int loadModuleStringTo(unsigned int id, CStrBuf &target) {
    if (!g_currentModule)
        return 0;
    return target.loadString(g_currentModule, id);
}
