// The Netscape web server: the registered server instance of this computer,
// its configuration folder, and the virtual-directory and mime-type edits of
// obj.conf, magnus.conf and mime.types with backups beside them.
#pragma once

#include "qkwin/types.h"

#define QK_NETSCAPE_ENTERPRISE 0
#define QK_NETSCAPE_FASTTRACK 1

// 6 found (version 6 or higher), 3 found (lower), 2 found directly under
// Software\Netscape, 0 none.
int NetscapeFindServer(int kind, char *keyPath, DWORD keySize, char *instance, DWORD instanceSize);
bool IsNetscapeInstalled();
bool NetscapeServerName(char *buffer, DWORD size);
bool NetscapeLocateConfig();
bool NetscapeBackupConfig();
void NetscapeDeleteBackups();
void NetscapeRestoreObjConf();
void NetscapeRestoreMimeTypes();
int NetscapeSetVirtualDir(int add, const char *name, const char *folder, int access);
int NetscapeSetMimeType(int add, const char *extension, const char *mimeType, const char *methods,
                        const char *function, const char *library);

namespace setup {

// The process-wide 6.x flag and the three file paths (for tests).
bool netscape6x();
void setNetscape6x(bool on);
const char *netscapeObjConf();
const char *netscapeMagnusConf();
const char *netscapeMimeTypes();

} // namespace setup
