// Problems found in the store's files. Those met while reading are logged once per version of a
// file: a registry that is opened every few seconds does not repeat the same complaint, but a
// changed file that is still broken is reported again. A refused change is logged every time,
// as each one is a request that was lost.
#pragma once

#include "platform/FileIo.h"
#include "platform/SystemFailure.h"

#include <cstdint>
#include <string>

namespace vextools {

void ReportFileProblemOnce(const std::string& path, const FileStamp& stamp,
                           const std::string& problem);
void ReportFileProblem(const std::string& path, const std::string& problem);

// "<what>: hr 0x8007001E context 21 (read failed: error 21: Is a directory)": the toolkit's
// result, the system's code as the context value, and the call that failed with the system's
// text for the code. A refusal of the toolkit's own (a file too large) names no call and gives
// the text alone.
std::string SystemErrorProblem(const std::string& what, int32_t hr, const SystemFailure& failure);

// Logs, once per version, that the file at path cannot be read for failure.
void ReportUnreadableFile(const std::string& path, const SystemFailure& failure);

} // namespace vextools
