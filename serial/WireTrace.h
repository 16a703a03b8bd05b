// The wire trace of one open port: every byte read and written, with the line events (open with
// its settings, baud changes, CTS changes, purges, close), each stamped with the monotonic clock
// in microseconds. The port's threads hand records to a bounded queue in memory, which costs a
// copy under a short lock and never waits for the disk; the port's reporter thread writes the
// queue to the trace file as text lines. When the queue is full, records are dropped and counted,
// and the count goes into the file. A file that reaches its size limit is renamed to FILE.1
// (replacing an older one) and a fresh FILE begun. Ports that trace to one file, in one process
// or several, take turns at it under the lock file FILE.lock, so that their records stay whole
// and only one of them rotates the file when it is full.
//
// The file format, one record a line, fields separated by one space:
//   <microseconds> open <port> <device> <baud> 8N1   (the device as TraceField writes it)
//   <microseconds> tx <hex bytes>        bytes written to the line
//   <microseconds> rx <hex bytes>        bytes read from the line
//   <microseconds> baud <rate>
//   <microseconds> cts on|off
//   <microseconds> purge rx|tx|rx+tx
//   <microseconds> dropped <records> <bytes>   records lost because the writer fell behind
//   <microseconds> close
#pragma once

#include "platform/AppendFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum class TraceKind : uint8_t { Open, Sent, Received, Baud, Cts, Purge, Close };

// The trace file of one port and how large it and the queue may grow.
struct TraceSettings {
    static constexpr uint64_t kDefaultLimitBytes = 64ull << 20;
    static constexpr size_t kDefaultQueueBytes = 8u << 20;

    std::string path; // empty: no trace
    uint64_t limitBytes = kDefaultLimitBytes;
    size_t queueBytes = kDefaultQueueBytes;
};

// Microseconds of the monotonic clock, as the trace stamps its records.
uint64_t TraceMicroseconds();

// A text field of a record, such as the device path of the open record: every byte outside
// printable ASCII, the space and the backslash are written as \xNN, so that the field stays one
// field of one line whatever the name holds.
std::string TraceField(const std::string& text);

class CWireTrace {
public:
    explicit CWireTrace(TraceSettings settings);
    CWireTrace(const CWireTrace&) = delete;
    CWireTrace& operator=(const CWireTrace&) = delete;

    // Opens the trace file for appending; false when it cannot be opened.
    bool OpenFile();
    const std::string& Path() const { return m_settings.path; }

    // Queue one record; safe on any thread, never blocked by the file.
    void Bytes(TraceKind kind, const uint8_t* data, size_t count);
    void Note(TraceKind kind, const std::string& text);

    // The writer's side, on one thread: writes what is queued to the file, then the count of
    // what was dropped since the last call. False when the file refused a write.
    bool WriteQueued();
    uint64_t DroppedRecords() const;

private:
    struct Dropped {
        uint64_t records = 0;
        uint64_t bytes = 0;
    };

    void Queue(TraceKind kind, const uint8_t* data, size_t count);
    // Swaps the queue into m_taken; what was dropped since the last call.
    Dropped TakeQueued();
    void AppendLine(const std::string& line, std::string& block);
    bool FlushBlock(std::string& block);

    const TraceSettings m_settings;
    CAppendFile m_file; // the writer's

    // Guards the queue and the drop counts; held only to append a record or swap the queue.
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_queue;
    uint64_t m_droppedRecords = 0;
    uint64_t m_droppedBytes = 0;
    uint64_t m_droppedTotal = 0;

    std::vector<uint8_t> m_taken; // the writer's: the queue it swapped out
    bool m_fileGood = true;       // the writer's
};
