/*
 * Checks the print calls against printers that exist only as registry entries. The Printers
 * fixture writes each printer's driver, port, DevMode fields and orientation under the machine's
 * Print\Printers key, and the user's default device under the Windows key; request builds the
 * zeroed PD_RETURNDEFAULT PRINTDLGA that PrintDlgA takes. The tests read back the DEVMODE and
 * DEVNAMES blocks, follow their global-memory lock counts through unlock and free, check the
 * errors for a missing default, an unknown printer and malformed requests, and walk the level-two
 * GetPrinterA size probe.
 */
#include "qkwin/print.h"
#include "qkwin/registry.h"

#include "qktest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class Printers : public qk::test::RootFixture {
  protected:
    // Creates the key if needed and stores a REG_SZ whose size counts the terminating null; a
    // failed create returns from this helper only, not from the calling test.
    static void setString(HKEY root, const std::string &key, const char *name, const std::string &value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
    }
    // Like setString but for a REG_DWORD, and always under HKEY_LOCAL_MACHINE.
    static void setDword(const std::string &key, const char *name, DWORD value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
        RegCloseKey(k);
    }
    // A printer with its driver and port; fields and orientation when given.
    static void addPrinter(const std::string &name, DWORD fields, DWORD orientation) {
        std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name;
        setString(HKEY_LOCAL_MACHINE, key, "Printer Driver", "Laser Driver");
        setString(HKEY_LOCAL_MACHINE, key, "Port", "LPT1:");
        setDword(key, "DevModeFields", fields);
        setDword(key, "Orientation", orientation);
    }
    // The tests write "printer,winspool,port" here; PrintDlgA succeeds only once the first field
    // names a printer with its own key, as the second test shows.
    static void setDefault(const std::string &device) {
        setString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "Device",
                  device);
    }
    // PD_RETURNDEFAULT asks for the default printer's settings without a dialog; lStructSize and
    // Flags must stay as set here and hDevMode null, since changing any of them is rejected with
    // ERROR_INVALID_PARAMETER.
    static PRINTDLGA request() {
        PRINTDLGA pd;
        std::memset(&pd, 0, sizeof pd);
        pd.lStructSize = sizeof pd;
        pd.Flags = PD_RETURNDEFAULT;
        return pd;
    }
};

TEST_F(Printers, DefaultPrinterComesBackAsDeviceModeAndNames) {
    addPrinter("Office Laser", DM_ORIENTATION | DM_PAPERSIZE, DMORIENT_LANDSCAPE);
    setDefault("Office Laser,winspool,LPT1:");
    PRINTDLGA pd = request();
    ASSERT_TRUE(PrintDlgA(&pd));
    auto *mode = static_cast<DEVMODEA *>(GlobalLock(pd.hDevMode));
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(mode->dmDeviceName), "Office Laser");
    EXPECT_EQ(mode->dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(mode->dmFields, static_cast<DWORD>(DM_ORIENTATION | DM_PAPERSIZE));
    EXPECT_EQ(mode->dmOrientation, DMORIENT_LANDSCAPE);
    // DEVNAMES heads the block and its offsets count from the block's start, so each name is found
    // at names plus its offset.
    auto *names = static_cast<char *>(GlobalLock(pd.hDevNames));
    DEVNAMES head;
    std::memcpy(&head, names, sizeof head);
    EXPECT_STREQ(names + head.wDriverOffset, "Laser Driver");
    EXPECT_STREQ(names + head.wDeviceOffset, "Office Laser");
    EXPECT_STREQ(names + head.wOutputOffset, "LPT1:");

    // Two locks, two unlocks: the last one answers FALSE with NO_ERROR.
    EXPECT_EQ(GlobalLock(pd.hDevMode), mode);
    EXPECT_TRUE(GlobalUnlock(pd.hDevMode));
    // A stale error code, so the NO_ERROR checked below can only come from the unlock that brings
    // the count to zero.
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(pd.hDevMode));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // GlobalFree answers null on success; a second free of the same handle fails by handing the
    // handle back, and afterwards it can no longer be locked.
    EXPECT_EQ(GlobalFree(pd.hDevMode), nullptr);
    EXPECT_EQ(GlobalFree(pd.hDevMode), pd.hDevMode);
    EXPECT_EQ(GlobalLock(pd.hDevMode), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // hDevNames was locked once, so one unlock releases it before the free.
    GlobalUnlock(pd.hDevNames);
    EXPECT_EQ(GlobalFree(pd.hDevNames), nullptr);
}

TEST_F(Printers, MissingOrUnknownDefaultAndBadRequestsFail) {
    PRINTDLGA pd = request();
    EXPECT_FALSE(PrintDlgA(&pd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    setDefault("Gone,winspool,LPT1:");
    EXPECT_FALSE(PrintDlgA(&pd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(pd.hDevMode, nullptr);

    // With the default now naming a known printer, each failure below can only come from its one
    // broken request field.
    addPrinter("Gone", 0, 1);
    PRINTDLGA wrong[3] = {request(), request(), request()};
    wrong[0].lStructSize = 66;
    wrong[1].Flags = 0;
    wrong[2].hDevMode = reinterpret_cast<HGLOBAL>(0x10004);
    for (PRINTDLGA &w : wrong) {
        EXPECT_FALSE(PrintDlgA(&w));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(Printers, LevelTwoInformationAfterASizeProbe) {
    addPrinter("Office Laser", 0, DMORIENT_PORTRAIT);
    HANDLE printer = nullptr;
    EXPECT_FALSE(OpenPrinterA(const_cast<char *>("Nobody"), &printer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    ASSERT_TRUE(OpenPrinterA(const_cast<char *>("Office Laser"), &printer, nullptr));

    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterA(printer, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The size asked for must cover more than the structure, leaving room for the names and the
    // DEVMODE it points to.
    ASSERT_GT(needed, sizeof(PRINTER_INFO_2A));
    EXPECT_FALSE(GetPrinterA(printer, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterA(printer, 2, buffer.data(), needed, &needed));
    auto *info = reinterpret_cast<PRINTER_INFO_2A *>(buffer.data());
    EXPECT_STREQ(info->pPrinterName, "Office Laser");
    EXPECT_STREQ(info->pDriverName, "Laser Driver");
    EXPECT_STREQ(info->pPortName, "LPT1:");
    ASSERT_NE(info->pDevMode, nullptr);
    // DevModeFields was written as 0, so the orientation bit stays clear even though an
    // orientation was stored.
    EXPECT_EQ(info->pDevMode->dmFields & DM_ORIENTATION, 0u);
    EXPECT_TRUE(ClosePrinter(printer));
    // After the first close the handle is gone: closing it again and querying through it both
    // fail.
    EXPECT_FALSE(ClosePrinter(printer));
    EXPECT_FALSE(GetPrinterA(printer, 2, buffer.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
