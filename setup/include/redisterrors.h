// The texts of the package's Error table entries that the prerequisite checks
// raise when a setup program is missing on the installation source. Packages
// and test fixtures take them from here.
#pragma once

// The ids run consecutively from 25100 to 25108, one per prerequisite. Each must equal the number
// of an Error table row in the package, and they fall in the range Windows Installer reserves for
// custom-action messages.
#define QK_ERROR_MDAC 25100
#define QK_ERROR_DCOM 25101
#define QK_ERROR_HHUPD 25102
#define QK_ERROR_NOTESSQL 25103
#define QK_ERROR_WINSOCK2 25104
#define QK_ERROR_COMCTL32 25105
#define QK_ERROR_TCPUP20 25106
#define QK_ERROR_SCRIPTHOST 25107
// Unlike the other ids, this one reports a library missing from the system, not a program missing
// from the installation source.
#define QK_ERROR_SHLWAPI 25108

// Pairs an Error table number with the text stored for it.
struct QkRedistError {
    int id;
    const char *message;
};

// Holds one row per id above, in ascending id order. The array's size comes from its initializer,
// so a new id needs a matching row here.
inline constexpr QkRedistError kQkRedistErrors[] = {
    {QK_ERROR_MDAC,
     "The data-access components setup program (mdac_typ.exe) was not found on the installation "
     "source. Setup cannot continue."},
    {QK_ERROR_DCOM,
     "The DCOM setup program (dcom95.exe) was not found on the installation source. Setup cannot "
     "continue."},
    {QK_ERROR_HHUPD,
     "The HTML Help setup program (hhupd.exe) was not found on the installation source. Setup "
     "cannot continue."},
    {QK_ERROR_NOTESSQL, "The NotesSQL driver setup program (NSQL301A.EXE) was not found on the installation "
                        "source. Setup cannot continue."},
    {QK_ERROR_WINSOCK2,
     "The Winsock 2 setup program (ws2setup.exe) was not found on the installation source. "
     "Setup cannot continue."},
    {QK_ERROR_COMCTL32, "The common controls setup program (50comupd.exe) was not found on the installation "
                        "source. Setup cannot continue."},
    {QK_ERROR_TCPUP20,
     "The TCP/IP update program (VTCPUp20.exe) was not found on the installation source. Setup "
     "cannot continue."},
    {QK_ERROR_SCRIPTHOST,
     "The script host setup program was not found on the installation source. Setup cannot "
     "continue."},
    {QK_ERROR_SHLWAPI,
     "The script host needs the shell light-weight utility library (shlwapi.dll), which this "
     "system lacks. Install a newer browser first, then run Setup again."},
};
