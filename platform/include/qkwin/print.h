// Printers: the default printer without a dialog, printer information, and
// the movable memory blocks in which the printer calls hand out their data.
//
// There is no print spooler. The printers are what the registry describes:
// - the default printer is the value "Device" ("name,driver,port") of
//   HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows;
// - a printer exists when the key <name> below
//   HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers exists; its REG_SZ values "Printer Driver" and
//   "Port" and its REG_DWORD values "DevModeFields" (the device mode's dmFields, 0 when missing) and
//   "Orientation" (1 portrait, 2 landscape; 1 when missing) make its printer information and device mode.
// An unknown printer (or no default one) fails with ERROR_INVALID_PRINTER_NAME.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

typedef HANDLE HGLOBAL;
typedef struct HWND__ *HWND;
typedef struct HDC__ *HDC;
typedef LONG_PTR LPARAM;
typedef ULONG_PTR WPARAM;
typedef uintptr_t (*LPPRINTHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
typedef uintptr_t (*LPSETUPHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define PD_RETURNDEFAULT 0x00000400

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

// The printer part of a device mode, as drivers fill it (no driver-private
// bytes follow: dmDriverExtra is 0).
typedef struct _devicemodeA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;

static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA keeps its size");

// Offsets (in characters from the start of the block) of three texts that
// follow the record in the same block.
typedef struct tagDEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
} DEVNAMES, *LPDEVNAMES;

// Holds pointers: lStructSize must be sizeof(PRINTDLGA).
typedef struct tagPDA {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    HDC hDC;
    DWORD Flags;
    WORD nFromPage;
    WORD nToPage;
    WORD nMinPage;
    WORD nMaxPage;
    WORD nCopies;
    HINSTANCE hInstance;
    LPARAM lCustData;
    LPPRINTHOOKPROC lpfnPrintHook;
    LPSETUPHOOKPROC lpfnSetupHook;
    LPCSTR lpPrintTemplateName;
    LPCSTR lpSetupTemplateName;
    HGLOBAL hPrintTemplate;
    HGLOBAL hSetupTemplate;
} PRINTDLGA, *LPPRINTDLGA;

// Level 2 printer information; the texts and the device mode point into the
// caller's buffer, after the record.
typedef struct _PRINTER_INFO_2A {
    LPSTR pServerName;
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    LPDEVMODEA pDevMode;
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    void *pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2A, *PPRINTER_INFO_2A, *LPPRINTER_INFO_2A;

typedef struct _PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    LPDEVMODEA pDevMode;
    ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

extern "C" {
// Movable memory: an HGLOBAL is an id in the layer's handle table. GlobalLock
// answers the block's address (NULL with ERROR_INVALID_HANDLE for an unknown
// handle) and counts the lock; GlobalUnlock drops one lock and answers FALSE
// with NO_ERROR when none is left; GlobalFree answers NULL on success and the
// handle itself (ERROR_INVALID_HANDLE) for an unknown one.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);

// Only PD_RETURNDEFAULT is served (no dialog exists): hDevMode and hDevNames
// must be NULL and receive new blocks of the default printer's device mode
// and names, which the caller frees with GlobalFree. FALSE with
// ERROR_INVALID_PARAMETER for another request or size, and with
// ERROR_INVALID_PRINTER_NAME when there is no default printer.
BOOL PrintDlgA(LPPRINTDLGA pPD);

// Opens a printer by name; the handle is closed with ClosePrinter.
BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
// Level 2 only (else ERROR_INVALID_LEVEL). *pcbNeeded receives the size the
// information needs; a short buffer gives FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL ClosePrinter(HANDLE hPrinter);
}
