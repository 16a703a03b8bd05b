// Problems found in the store's files are logged once per version of a file: a registry that
// is opened every few seconds does not repeat the same complaint, but a changed file that is
// still broken is reported again.
#pragma once

#include "platform/FileIo.h"

#include <string>

namespace vextools {

void ReportFileProblemOnce(const std::string& path, const FileStamp& stamp,
                           const std::string& problem);

} // namespace vextools
