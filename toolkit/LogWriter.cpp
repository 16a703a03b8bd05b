#include "toolkit/LogWriter.h"

#include "platform/DebugOutput.h"
#include "platform/FileIo.h"
#include "platform/ProcessInfo.h"
#include "platform/StorePath.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vextools {

namespace {

constexpr const char* kLogDirectory = "/log";
constexpr const char* kLogFile = "/vex.log";
constexpr const char* kLogVariable = "VEX_LOG";
constexpr const char* kStandardErrorChoice = "stderr";
// Where the system has a debugger output (Windows); elsewhere the entries go to the file.
constexpr const char* kDebuggerChoice = "debug";
constexpr const char* kCutMark = "...";

struct LogSinkSlot {
    // Held while the sink runs, so that once VexSetLogSink returns the old sink is no longer
    // called; re-entrant so that a sink may itself log.
    std::recursive_mutex lock;
    VexLogSink sink = nullptr;
    void* context = nullptr;
};

LogSinkSlot& SinkSlot() {
    static LogSinkSlot slot;
    return slot;
}

void AppendPrintable(std::string& line, const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        line += (byte < 0x20 || byte == 0x7F) ? ' ' : c;
    }
}

// Cuts at a character boundary so that the line stays valid UTF-8 where the text was.
void LimitLength(std::string& line) {
    const size_t room = kMaxLogLineBytes - 1; // the newline is added later
    if (line.size() <= room) {
        return;
    }
    size_t cut = room - std::strlen(kCutMark);
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    line.resize(cut);
    line += kCutMark;
}

std::string FormatLine(const std::string& module, const std::string& message) {
    char thread[32];
    std::snprintf(thread, sizeof thread, " [%" PRIu64 "] ", CurrentThreadId());
    std::string line = LocalTimestamp();
    line += thread;
    AppendPrintable(line, module);
    line += ": ";
    AppendPrintable(line, message);
    LimitLength(line);
    return line;
}

// True when the sink showed the line.
bool PassToSink(const std::string& line) {
    LogSinkSlot& slot = SinkSlot();
    std::lock_guard<std::recursive_mutex> guard(slot.lock);
    return slot.sink != nullptr && slot.sink(slot.context, line.c_str()) != 0;
}

bool WantsLogTo(const char* destination) {
    const char* choice = std::getenv(kLogVariable);
    return choice != nullptr && std::strcmp(choice, destination) == 0;
}

// The log directory is made on the first entry that finds it missing.
bool AppendToLogFile(const std::string& entry) {
    const std::string directory = VexHomeDirectory() + kLogDirectory;
    const std::string path = directory + kLogFile;
    if (AppendInOneWrite(path, entry)) {
        return true;
    }
    return EnsureDirectory(directory) && AppendInOneWrite(path, entry);
}

} // namespace

void WriteLogEntry(const std::string& module, const std::string& message) {
    const std::string line = FormatLine(module, message);
    const bool shown = PassToSink(line);
    const std::string entry = line + '\n';
    if (WantsLogTo(kDebuggerChoice) && WriteToDebugOutput(entry)) {
        return;
    }
    if (WantsLogTo(kStandardErrorChoice) || (!AppendToLogFile(entry) && !shown)) {
        WriteToStandardError(entry);
    }
}

std::string ResultMessage(HRESULT hr, uint32_t context) {
    char text[48];
    std::snprintf(text, sizeof text, "hr 0x%08" PRIX32 " context %" PRIu32,
                  static_cast<uint32_t>(hr), context);
    return text;
}

void SetLogSink(VexLogSink sink, void* context) {
    LogSinkSlot& slot = SinkSlot();
    std::lock_guard<std::recursive_mutex> guard(slot.lock);
    slot.sink = sink;
    slot.context = context;
}

} // namespace vextools
