// The draw behind the temporary names, replaceable by tests.
#pragma once

namespace xmlsupport {

// A number from 0 to 32767 (the run-time library's RAND_MAX range).
using TempDraw = int (*)();
// Replaces the draw (NULL restores the random one); returns the previous one.
TempDraw setTempDraw(TempDraw draw);

} // namespace xmlsupport
