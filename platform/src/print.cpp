/*
 * Stands in for the Windows global-memory and printer calls on top of the emulated registry and
 * the shared handle table. Global blocks are vectors in handles with a lock count. PrintDlgA only
 * answers PD_RETURNDEFAULT: it takes the default printer's name from the user's "Device" value,
 * looks that printer up under the machine's printer keys, and hands back a DEVMODE and a DEVNAMES
 * in new global blocks. OpenPrinterA keeps just the name in its handle, and GetPrinterA reads the
 * registry again on each call.
 */
#include "qkwin/print.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"

#include "handles.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *kWindowsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
// Ends in a backslash, so the printer name is appended as is; this is why findPrinter refuses
// names that hold one.
constexpr const char *kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

struct GlobalBlock : qk::detail::HandleObject {
    std::vector<char> data;
    // Number of outstanding GlobalLock calls; GlobalUnlock never takes it below zero.
    unsigned locks = 0;
};

struct PrinterHandle : qk::detail::HandleObject {
    std::string name;
};

// A printer as the registry describes it.
struct Printer {
    std::string name, driver, port;
    DWORD fields = 0;
    short orientation = DMORIENT_PORTRAIT;
};

// A REG_SZ value (an expandable one is not a printer's).
bool readString(HKEY key, const char *name, std::string &out) {
    std::string text;
    DWORD type = 0;
    // Leaves out untouched on failure, so a missing or non-REG_SZ value keeps the caller's default
    // (empty, after Printer{} in findPrinter).
    if (!qk::regReadString(key, name, text, &type) || type != REG_SZ)
        return false;
    out = text;
    return true;
}

// The printer's key holds its description; false (ERROR_INVALID_PRINTER_NAME)
// for an empty name, a name with a key separator, or no such printer.
bool findPrinter(const std::string &name, Printer &out) {
    HKEY key = nullptr;
    if (name.empty() || name.find('\\') != std::string::npos ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPrintersKey + name).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    // Reset first, so nothing from an earlier lookup lingers: missing values stay empty, 0 fields,
    // portrait.
    out = Printer{};
    out.name = name;
    readString(key, "Printer Driver", out.driver);
    readString(key, "Port", out.port);
    qk::regReadNumber(key, "DevModeFields", out.fields);
    DWORD orientation = DMORIENT_PORTRAIT;
    if (qk::regReadNumber(key, "Orientation", orientation))
        out.orientation = static_cast<short>(orientation);
    RegCloseKey(key);
    return true;
}

// "name,driver,port": the printer named first.
bool defaultPrinter(Printer &out) {
    HKEY key = nullptr;
    std::string device;
    bool found = RegOpenKeyExA(HKEY_CURRENT_USER, kWindowsKey, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                 readString(key, "Device", device);
    if (key != nullptr)
        RegCloseKey(key);
    if (!found) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    // Example: "Office,winspool,Ne00:" looks up "Office"; with no comma, find gives npos and the
    // whole text is the name.
    return findPrinter(device.substr(0, device.find(',')), out);
}

DEVMODEA deviceMode(const Printer &p) {
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    // At most CCHDEVICENAME - 1 bytes are copied, so the byte left zero by memset always ends the
    // name; longer names are cut.
    std::strncpy(reinterpret_cast<char *>(mode.dmDeviceName), p.name.c_str(), CCHDEVICENAME - 1);
    mode.dmSpecVersion = 0x0401;
    mode.dmSize = sizeof mode;
    mode.dmFields = p.fields;
    mode.dmOrientation = p.orientation;
    return mode;
}

HGLOBAL newBlock(const void *data, size_t size) {
    auto block = std::make_shared<GlobalBlock>();
    block->data.assign(static_cast<const char *>(data), static_cast<const char *>(data) + size);
    return qk::detail::addHandle(block);
}

} // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    try {
        auto block = std::make_shared<GlobalBlock>();
        // A request for zero bytes still gets one, so GlobalLock returns a real pointer.
        block->data.assign(dwBytes != 0 ? dwBytes : 1, '\0');
        return qk::detail::addHandle(block);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

LPVOID GlobalLock(HGLOBAL hMem) {
    auto block = qk::detail::handleAs<GlobalBlock>(hMem);
    if (!block)
        return nullptr;
    ++block->locks;
    return block->data.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    auto block = qk::detail::handleAs<GlobalBlock>(hMem);
    if (!block)
        return FALSE;
    if (block->locks > 0)
        --block->locks;
    // FALSE with NO_ERROR means the block is now unlocked (or was never locked); TRUE means locks
    // remain.
    if (block->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    // Hands back the handle unchanged when it names no global block, and null once it is freed.
    if (!qk::detail::handleAs<GlobalBlock>(hMem))
        return hMem;
    qk::detail::removeHandle(hMem);
    return nullptr;
}

BOOL PrintDlgA(LPPRINTDLGA pPD) {
    // No dialog is shown: only the default-printer query with both handles still null is accepted.
    if (pPD == nullptr || pPD->lStructSize != sizeof(PRINTDLGA) || !(pPD->Flags & PD_RETURNDEFAULT) ||
        pPD->hDevMode != nullptr || pPD->hDevNames != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Printer p;
    if (!defaultPrinter(p))
        return FALSE;
    try {
        DEVMODEA mode = deviceMode(p);
        // DEVNAMES and its three texts: driver, device, port.
        std::string names(sizeof(DEVNAMES), '\0');
        DEVNAMES head{};
        // Offsets count bytes from the start of the block, past the header; with an 8-byte
        // DEVNAMES and driver "drv", the driver is at 8 and the device at 12.
        head.wDriverOffset = static_cast<WORD>(names.size());
        names += p.driver + '\0';
        head.wDeviceOffset = static_cast<WORD>(names.size());
        names += p.name + '\0';
        head.wOutputOffset = static_cast<WORD>(names.size());
        names += p.port + '\0';
        head.wDefault = 1;
        // The header goes in last, once all three offsets are known.
        std::memcpy(names.data(), &head, sizeof head);
        pPD->hDevMode = newBlock(&mode, sizeof mode);
        pPD->hDevNames = newBlock(names.data(), names.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA) {
    if (phPrinter == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phPrinter = nullptr;
    Printer p;
    if (pPrinterName == nullptr || !findPrinter(pPrinterName, p))
        return FALSE;
    auto handle = std::make_shared<PrinterHandle>();
    // Only the name is kept; details come from the registry at each GetPrinterA, so later edits
    // show there.
    handle->name = p.name;
    *phPrinter = qk::detail::addHandle(handle);
    return TRUE;
}

BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto handle = qk::detail::handleAs<PrinterHandle>(hPrinter);
    if (!handle)
        return FALSE;
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    Printer p;
    // Fails with ERROR_INVALID_PRINTER_NAME if the printer's key is gone since OpenPrinterA.
    if (!findPrinter(handle->name, p))
        return FALSE;
    // The record, the device mode, then the texts.
    size_t modeAt = (sizeof(PRINTER_INFO_2A) + 7) & ~size_t(7);
    size_t textAt = modeAt + sizeof(DEVMODEA);
    // The 3 covers the terminators of the three texts.
    size_t needed = textAt + p.name.size() + p.port.size() + p.driver.size() + 3;
    // Set before the size check, so a caller can ask with a null buffer and call again with the
    // size.
    if (pcbNeeded != nullptr)
        *pcbNeeded = static_cast<DWORD>(needed);
    if (pPrinter == nullptr || cbBuf < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Every field of PRINTER_INFO_2A not set below stays null or zero.
    std::memset(pPrinter, 0, needed);
    auto *info = reinterpret_cast<PRINTER_INFO_2A *>(pPrinter);
    DEVMODEA mode = deviceMode(p);
    std::memcpy(pPrinter + modeAt, &mode, sizeof mode);
    info->pDevMode = reinterpret_cast<LPDEVMODEA>(pPrinter + modeAt);
    char *text = reinterpret_cast<char *>(pPrinter + textAt);
    // Copies a text with its terminator, returns where it starts and moves on past it.
    auto put = [&text](const std::string &s) {
        std::memcpy(text, s.c_str(), s.size() + 1);
        char *at = text;
        text += s.size() + 1;
        return at;
    };
    info->pPrinterName = put(p.name);
    info->pPortName = put(p.port);
    info->pDriverName = put(p.driver);
    info->Priority = info->DefaultPriority = 1;
    return TRUE;
}

BOOL ClosePrinter(HANDLE hPrinter) {
    if (!qk::detail::handleAs<PrinterHandle>(hPrinter))
        return FALSE;
    qk::detail::removeHandle(hPrinter);
    return TRUE;
}

} // extern "C"
