// The phone simulator's report, read as it is written through a named pipe, line by line: a
// long soak's report is never stored, neither on disk nor in this process.
#pragma once

#include "platform/Thread.h"
#include "tools/platform/Descriptor.h"

#include <functional>
#include <string>

namespace soak {

class CReportPipe {
public:
    using LineSink = std::function<void(const std::string&)>;

    CReportPipe() = default;
    CReportPipe(const CReportPipe&) = delete;
    CReportPipe& operator=(const CReportPipe&) = delete;
    ~CReportPipe(); // Join()

    // Makes the pipe at path and opens its reading end, so the phone's open does not block.
    // Every line is also copied to the file copyPath, unless it is empty.
    bool Create(const std::string& path, const std::string& copyPath = "");
    const std::string& Path() const { return m_path; }
    // Starts the reader thread, which hands every line to sink until the writer has gone;
    // call once the phone has opened the pipe (its first READY line).
    bool Start(LineSink sink);
    // Waits for the reader to end (the phone must have ended or be ending).
    void Join();

private:
    void Read();

    std::string m_path;
    CDescriptor m_fd;
    CDescriptor m_copy;
    LineSink m_sink;
    CThread m_reader; // owned here: started by Start, joined by Join
};

} // namespace soak
