// Report shapes for bench_body: generated reports (the layout in the head,
// then a body) that each stress another cost of body extraction. The text
// depends only on the code, so the files are the same on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bodyshapes {

struct Shape {
    const char *name;
    const char *what;
};

// The shapes, the present one ("orders") first.
const std::vector<Shape> &shapes();

// Writes the report of shape name to path until its body holds at least
// rows rows or bytes bytes, and the report with an empty body (its layout
// alone) to layoutPath. False on a write error or an unknown name.
bool writeReport(const std::string &name, const std::string &path, const std::string &layoutPath, long rows,
                 uint64_t bytes);

} // namespace bodyshapes
