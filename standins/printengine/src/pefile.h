// Report files of the print-engine stand-in: one JSON object per job with
// sorted keys, so that the same job always gives the same bytes. Texts are
// the caller's bytes, each byte written as the character of that code.
#pragma once

#include "pemodel.h"

#include <memory>
#include <string>

namespace qvpe {

constexpr size_t kMaxReportFile = 16u << 20;

// The report text of a job.
std::string reportText(const Job &job);
// A job read from a report text; throws PEError 508 when the text is not a
// report of this form.
std::unique_ptr<Job> parseReport(const std::string &text);

// Files: 507 when the file cannot be read, 508 when it is garbled, 509 when
// it cannot be written (the file is replaced whole or left as it was).
std::unique_ptr<Job> loadReportFile(const std::string &path);
void saveReportFile(const Job &job, const std::string &path);

} // namespace qvpe
