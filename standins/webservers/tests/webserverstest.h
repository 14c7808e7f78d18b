// Registration of the stand-ins' in-process classes for a test's $QK_ROOT,
// through qkreg import as an installation would register them.
#pragma once

#include "qktest.h"

#include "qkwin/root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace webtest {

inline void registerClass(const std::string &clsid, const std::string &library) {
    std::string file = qk::stateRoot() + "/class-" + library + ".reg";
    std::ofstream(file) << "[HKEY_CLASSES_ROOT\\CLSID\\" << clsid << "\\InprocServer32]\n@ sz \""
                        << qk::test::binDir() << "/" << library << "\"\n";
    std::string output;
    ASSERT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkreg", {"import", file}, &output), 0) << output;
}

inline void registerMetabase() { registerClass("{A9E69610-B80D-11D0-B9B9-00A0C922E750}", "qkmetabase.so"); }
inline void registerSqlDmo() { registerClass("{10020200-E260-11CF-AE68-00AA004A34D5}", "qksqldmo.so"); }

} // namespace webtest
