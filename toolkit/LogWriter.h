// The toolkit's log: one line per entry, written with one write so that entries of concurrent
// threads and processes never interleave.
//
// Line layout: "<YYYY-MM-DD HH:MM:SS.mmm> [<thread id>] <module>: <message>". Control characters
// in the module name or the message become spaces, so an entry is always exactly one line, and a
// line is at most kMaxLogLineBytes long (a longer message is cut and ends in "...").
#pragma once

#include "toolkit/VexTools.h"

#include <string>

namespace vextools {

// At most PIPE_BUF, so even a pipe on standard error takes an entry in one piece.
constexpr size_t kMaxLogLineBytes = 4096;
// The name on entries the toolkit writes about its own store.
constexpr const char* kToolkitLogName = "VexTools";

// Destination: $VEX_HOME/log/vex.log, or standard error when VEX_LOG is "stderr" (also the
// fallback when the log file cannot be written, unless the sink showed the line). The sink,
// while one is set, gets the line too.
void WriteLogEntry(const std::string& module, const std::string& message);

// "hr 0x8004360E context 7"
std::string ResultMessage(HRESULT hr, uint32_t context);

void SetLogSink(VexLogSink sink, void* context);

} // namespace vextools
