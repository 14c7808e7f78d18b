// One value line of the registry back-up file: a text, "dword:N" or typed
// bytes "hex(T):hh,hh,...". Texts that the file could not give back as they
// are (line ends, backquotes, blanks or quotes at their ends, the prefixes
// above) are written as typed bytes.
#pragma once

#include "qkwin/types.h"

#include <string>
#include <vector>

namespace setup {

std::string encodeBackupValue(DWORD type, const BYTE *data, DWORD size);
// The type and bytes of a line's value; the default value ("@") turns
// backquotes back into line feeds. Texts carry their NUL.
void decodeBackupValue(const std::string &name, const std::string &value, DWORD &type,
                       std::vector<BYTE> &data);

} // namespace setup
