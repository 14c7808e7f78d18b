// State of the parser library shared by the wrapper's own files.
#pragma once

// True while this library holds a start of the parser library.
bool xmlStarted();
