// The wire trace of one open port: every byte read and written, with the line events (open with
// its settings, baud changes, CTS changes, purges, close), each stamped with the monotonic clock
// in microseconds. The port's threads hand records to a bounded queue in memory, which costs a
// copy under a short lock and never waits for the disk; the port's reporter thread writes the
// queue to the trace file as text lines. When the queue is full, records are dropped and counted,
// and the count goes into the file; so are records the file does not take. A file that reaches
// its size limit is renamed to FILE.1 (replacing an older one) and a fresh FILE begun. Ports that
// trace to one file, in one process or several, take turns at it with a lock on the file itself,
// so that their records stay whole and only one of them rotates the file when it is full. A
// turn that cannot be had within a second, or a file that can no longer be written at all, ends
// the trace: the port goes on without it.
//
// Only a regular file is traced to, and nothing is waited on: a FIFO or a device is refused.
// FILE may be a symbolic link when the user named it; a file whose name the module picked, and
// FILE.1 always, never are.
//
// The file format, one record a line, fields separated by one space:
//   <microseconds> open <port> <device> <baud> 8N1 [<target>]   (the device as TraceField writes
//                                        it; the target when the device is a link to it)
//   <microseconds> tx <hex bytes>        bytes written to the line
//   <microseconds> rx <hex bytes>        bytes read from the line
//   <microseconds> baud <rate>
//   <microseconds> cts on|off
//   <microseconds> purge rx|tx|rx+tx
//   <microseconds> dropped <records> <bytes>   records lost because the writer fell behind
//   <microseconds> close
#pragma once

#include "platform/AppendFile.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TraceKind : uint8_t { Open, Sent, Received, Baud, Cts, Purge, Close };

// The trace file of one port and how large it and the queue may grow.
struct TraceSettings {
    static constexpr uint64_t kDefaultLimitBytes = 64ull << 20;
    static constexpr size_t kDefaultQueueBytes = 8u << 20;

    std::string path; // empty: no trace
    CAppendFile::Naming naming = CAppendFile::Naming::User;
    uint64_t limitBytes = kDefaultLimitBytes;
    size_t queueBytes = kDefaultQueueBytes;
};

// Microseconds of the monotonic clock, as the trace stamps its records.
uint64_t TraceMicroseconds();

// A text field of a record, such as the device path of the open record: every byte outside
// printable ASCII, the space and the backslash are written as \xNN, so that the field stays one
// field of one line whatever the name holds.
std::string TraceField(const std::string& text);

// What a write of the queue came to.
enum class TraceFlush {
    Written,  // every record is in the file
    NotTaken, // the file refused some; they are counted as dropped and said so later
    Ended,    // the trace is over (see EndReason); records are no longer taken
};

class CWireTrace {
public:
    // How long a writer waits for another writer's turn at the file before the trace ends.
    static constexpr uint32_t kTurnWaitMs = 1000;

    explicit CWireTrace(TraceSettings settings);
    CWireTrace(const CWireTrace&) = delete;
    CWireTrace& operator=(const CWireTrace&) = delete;

    // Opens the trace file for appending, without waiting; false when it cannot be opened or is
    // no regular file (FileProblem says why).
    bool OpenFile();
    const std::string& Path() const { return m_settings.path; }
    // What was wrong with the file at its last failure, for the log.
    std::string FileProblem() const;

    // Queue one record; safe on any thread, never blocked by the file.
    void Bytes(TraceKind kind, const uint8_t* data, size_t count);
    void Note(TraceKind kind, const std::string& text);

    // The writer's side, on one thread: writes what is queued to the file, then the count of
    // what was dropped since the last call. It waits for nothing but another writer's turn at
    // the file, and that for kTurnWaitMs at most.
    TraceFlush WriteQueued();
    // Why the trace ended; empty while it goes on.
    const std::string& EndReason() const { return m_endReason; }
    uint64_t DroppedRecords() const;

private:
    struct Dropped {
        uint64_t records = 0;
        uint64_t bytes = 0;
    };
    // A line of the block being written, with what it stands for should the file refuse it.
    struct BlockLine {
        size_t end = 0;       // offset in the block just past the line
        Dropped lost;         // the records it carries
        bool counted = false; // already in the total (a dropped record's own count)
    };

    void Queue(TraceKind kind, const uint8_t* data, size_t count);
    // Swaps the queue into m_taken; what was dropped since the last call.
    Dropped TakeQueued();
    void WriteTaken(const Dropped& dropped);
    void AppendLine(const std::string& line, const BlockLine& meaning);
    void FlushBlock();
    void CountNotTaken(size_t taken);
    TraceFlush End(const std::string& reason);

    const TraceSettings m_settings;

    // Guards the queue, the drop counts and the end; held only to append a record, swap the
    // queue or count what was lost.
    mutable CComCriticalSection m_lock;
    std::vector<uint8_t> m_queue VEX_GUARDED_BY(m_lock);
    // Since the last dropped record in the file.
    uint64_t m_droppedRecords VEX_GUARDED_BY(m_lock) = 0;
    uint64_t m_droppedBytes VEX_GUARDED_BY(m_lock) = 0;
    uint64_t m_droppedTotal VEX_GUARDED_BY(m_lock) = 0;
    bool m_ended VEX_GUARDED_BY(m_lock) = false; // no record is taken any more

    // The writer's.
    CAppendFile m_file;
    std::vector<uint8_t> m_taken; // the queue it swapped out
    std::string m_block;          // lines on their way to the file
    std::vector<BlockLine> m_blockLines;
    bool m_notTaken = false; // the file refused part of this write
    bool m_lineCut = false;  // and its last line lacks its end
    std::string m_endReason;
};
