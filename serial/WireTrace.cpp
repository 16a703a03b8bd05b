#include "serial/WireTrace.h"

#include "platform/FileLock.h"

#include <chrono>
#include <cstring>

namespace {

// A queued record: kind (1 byte), time stamp (8), payload length (4), payload.
constexpr size_t kRecordHeaderBytes = 1 + sizeof(uint64_t) + sizeof(uint32_t);
constexpr const char* kRotatedSuffix = ".1";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kHexDigits = "0123456789abcdef";

const char* KindWord(TraceKind kind) {
    switch (kind) {
    case TraceKind::Open:
        return "open";
    case TraceKind::Sent:
        return "tx";
    case TraceKind::Received:
        return "rx";
    case TraceKind::Baud:
        return "baud";
    case TraceKind::Cts:
        return "cts";
    case TraceKind::Purge:
        return "purge";
    case TraceKind::Close:
        return "close";
    }
    return "unknown";
}

bool IsByteRecord(TraceKind kind) {
    return kind == TraceKind::Sent || kind == TraceKind::Received;
}

void AppendHex(std::string& line, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        line += kHexDigits[data[i] >> 4];
        line += kHexDigits[data[i] & 0xF];
    }
}

std::string FormatRecord(TraceKind kind, uint64_t stamp, const uint8_t* payload, size_t length) {
    std::string line = std::to_string(stamp) + " " + KindWord(kind);
    if (length > 0 || IsByteRecord(kind)) {
        line += ' ';
        if (IsByteRecord(kind)) {
            AppendHex(line, payload, length);
        } else {
            line.append(reinterpret_cast<const char*>(payload), length);
        }
    }
    return line + "\n";
}

} // namespace

std::string TraceField(const std::string& text) {
    constexpr uint8_t kFirstShown = 0x21;
    constexpr uint8_t kLastShown = 0x7E;
    std::string field;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= kFirstShown && byte <= kLastShown && byte != '\\') {
            field += c;
        } else {
            field += "\\x";
            field += kHexDigits[byte >> 4];
            field += kHexDigits[byte & 0xF];
        }
    }
    return field;
}

uint64_t TraceMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

CWireTrace::CWireTrace(TraceSettings settings) : m_settings(std::move(settings)) {}

bool CWireTrace::OpenFile() {
    m_fileGood = m_file.Open(m_settings.path);
    return m_fileGood;
}

void CWireTrace::Bytes(TraceKind kind, const uint8_t* data, size_t count) {
    Queue(kind, data, count);
}

void CWireTrace::Note(TraceKind kind, const std::string& text) {
    Queue(kind, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CWireTrace::Queue(TraceKind kind, const uint8_t* data, size_t count) {
    const uint64_t stamp = TraceMicroseconds();
    const auto length = static_cast<uint32_t>(count);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.size() + kRecordHeaderBytes + count > m_settings.queueBytes) {
        ++m_droppedRecords;
        m_droppedBytes += count;
        return;
    }
    const size_t at = m_queue.size();
    m_queue.resize(at + kRecordHeaderBytes + count);
    uint8_t* record = m_queue.data() + at;
    record[0] = static_cast<uint8_t>(kind);
    std::memcpy(record + 1, &stamp, sizeof(stamp));
    std::memcpy(record + 1 + sizeof(stamp), &length, sizeof(length));
    if (count > 0) {
        std::memcpy(record + kRecordHeaderBytes, data, count);
    }
}

bool CWireTrace::WriteQueued() {
    const Dropped dropped = TakeQueued();
    if (m_taken.empty() && dropped.records == 0) {
        return m_fileGood;
    }
    // Other ports, here or in other processes, may trace to the same file. Each holds the
    // file's lock for its whole flush and reopens the file under it, so the size it checks is
    // the file's own, one writer rotates at a time, and nobody appends to a file another has
    // rotated away. Without the lock (it cannot be made) the records still go out.
    CFileLock shared;
    shared.Acquire(m_settings.path + kLockSuffix);
    m_fileGood = m_file.Reopen() && m_fileGood;
    std::string block;
    for (size_t at = 0; at + kRecordHeaderBytes <= m_taken.size();) {
        const uint8_t* record = m_taken.data() + at;
        uint64_t stamp = 0;
        uint32_t length = 0;
        std::memcpy(&stamp, record + 1, sizeof(stamp));
        std::memcpy(&length, record + 1 + sizeof(stamp), sizeof(length));
        AppendLine(FormatRecord(static_cast<TraceKind>(record[0]), stamp,
                                record + kRecordHeaderBytes, length),
                   block);
        at += kRecordHeaderBytes + length;
    }
    if (dropped.records > 0) {
        AppendLine(std::to_string(TraceMicroseconds()) + " dropped " +
                       std::to_string(dropped.records) + " " + std::to_string(dropped.bytes) + "\n",
                   block);
    }
    return FlushBlock(block) && m_fileGood;
}

CWireTrace::Dropped CWireTrace::TakeQueued() {
    m_taken.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.swap(m_taken);
    const Dropped dropped{m_droppedRecords, m_droppedBytes};
    m_droppedTotal += m_droppedRecords;
    m_droppedRecords = 0;
    m_droppedBytes = 0;
    return dropped;
}

uint64_t CWireTrace::DroppedRecords() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_droppedTotal + m_droppedRecords;
}

// A line that would take the file past its limit goes to a fresh file, after the old one has
// become FILE.1. A single line larger than the limit still goes whole into a file of its own.
void CWireTrace::AppendLine(const std::string& line, std::string& block) {
    if (m_file.Size() + block.size() + line.size() > m_settings.limitBytes &&
        m_file.Size() + block.size() > 0) {
        FlushBlock(block);
        m_fileGood = m_file.Rotate(kRotatedSuffix) && m_fileGood;
    }
    block += line;
}

bool CWireTrace::FlushBlock(std::string& block) {
    const bool written = block.empty() || m_file.Append(block);
    m_fileGood = m_fileGood && written;
    block.clear();
    return written;
}
