#include "serial/WireTrace.h"

#include "com/CAutoLock.h"
#include "platform/SystemFailure.h"
#include "serial/PrintableText.h"

#include <chrono>
#include <cstring>

namespace {

// A queued record: kind (1 byte), time stamp (8), payload length (4), payload.
constexpr size_t kRecordHeaderBytes = 1 + sizeof(uint64_t) + sizeof(uint32_t);
constexpr const char* kRotatedSuffix = ".1";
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
    return PrintableText(text, PrintableForm::Field);
}

uint64_t TraceMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

CWireTrace::CWireTrace(TraceSettings settings)
    : m_settings(std::move(settings)), m_file(m_settings.naming) {}

bool CWireTrace::OpenFile() {
    return m_file.Open(m_settings.path);
}

std::string CWireTrace::FileProblem() const {
    if (m_file.Refusal() != nullptr) {
        return m_file.Refusal();
    }
    return FailureText(m_file.Failure());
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
    CAutoLock lock(&m_lock);
    if (m_ended) {
        return;
    }
    if (m_queue.size() + kRecordHeaderBytes + count > m_settings.queueBytes) {
        ++m_droppedRecords;
        m_droppedBytes += count;
        ++m_droppedTotal;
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

// Other ports, here or in other processes, may trace to the same file. Each takes its turn at
// the file for its whole write, so the size it checks is the file's own, one writer rotates at
// a time, and nobody appends to a file another has rotated away.
TraceFlush CWireTrace::WriteQueued() {
    if (!m_endReason.empty()) {
        return TraceFlush::Ended;
    }
    const Dropped dropped = TakeQueued();
    if (m_taken.empty() && dropped.records == 0) {
        return TraceFlush::Written;
    }
    switch (m_file.TakeTurn(kTurnWaitMs)) {
    case CAppendFile::Turn::Taken:
        break;
    case CAppendFile::Turn::Busy:
        return End("another writer has held the file for over " + std::to_string(kTurnWaitMs) +
                   " ms");
    case CAppendFile::Turn::Failed:
        return End(FileProblem());
    }
    m_notTaken = false;
    if (m_lineCut) {
        // The end of the line the file cut short, so that the next record is a line of its own.
        AppendLine("\n", BlockLine{0, Dropped{}, true});
        m_lineCut = false;
    }
    WriteTaken(dropped);
    m_file.Close(); // ends the turn
    if (!m_endReason.empty()) {
        return TraceFlush::Ended;
    }
    return m_notTaken ? TraceFlush::NotTaken : TraceFlush::Written;
}

void CWireTrace::WriteTaken(const Dropped& dropped) {
    for (size_t at = 0; at + kRecordHeaderBytes <= m_taken.size() && m_endReason.empty();) {
        const uint8_t* record = m_taken.data() + at;
        uint64_t stamp = 0;
        uint32_t length = 0;
        std::memcpy(&stamp, record + 1, sizeof(stamp));
        std::memcpy(&length, record + 1 + sizeof(stamp), sizeof(length));
        AppendLine(FormatRecord(static_cast<TraceKind>(record[0]), stamp,
                                record + kRecordHeaderBytes, length),
                   BlockLine{0, Dropped{1, length}, false});
        at += kRecordHeaderBytes + length;
    }
    if (dropped.records > 0 && m_endReason.empty()) {
        AppendLine(std::to_string(TraceMicroseconds()) + " dropped " +
                       std::to_string(dropped.records) + " " + std::to_string(dropped.bytes) + "\n",
                   BlockLine{0, dropped, true});
    }
    FlushBlock();
}

CWireTrace::Dropped CWireTrace::TakeQueued() {
    m_taken.clear();
    CAutoLock lock(&m_lock);
    m_queue.swap(m_taken);
    const Dropped dropped{m_droppedRecords, m_droppedBytes};
    m_droppedRecords = 0;
    m_droppedBytes = 0;
    return dropped;
}

uint64_t CWireTrace::DroppedRecords() const {
    CAutoLock lock(&m_lock);
    return m_droppedTotal;
}

// A line that would take the file past its limit goes to a fresh file, after the old one has
// become FILE.1. A single line larger than the limit still goes whole into a file of its own.
void CWireTrace::AppendLine(const std::string& line, const BlockLine& meaning) {
    if (m_file.Size() + m_block.size() + line.size() > m_settings.limitBytes &&
        m_file.Size() + m_block.size() > 0) {
        FlushBlock();
        switch (m_file.Rotate(kRotatedSuffix, kTurnWaitMs)) {
        case CAppendFile::Turn::Taken:
            break;
        case CAppendFile::Turn::Busy:
            End("another writer took the fresh file for over " + std::to_string(kTurnWaitMs) +
                " ms");
            return;
        case CAppendFile::Turn::Failed:
            End("it cannot be rotated to " + m_settings.path + kRotatedSuffix + ": " +
                FileProblem());
            return;
        }
    }
    m_block += line;
    m_blockLines.push_back(meaning);
    m_blockLines.back().end = m_block.size();
}

void CWireTrace::FlushBlock() {
    const size_t taken = m_block.empty() ? 0 : m_file.Append(m_block);
    if (taken < m_block.size()) {
        CountNotTaken(taken);
        m_lineCut = taken > 0 && m_block[taken - 1] != '\n';
    }
    m_block.clear();
    m_blockLines.clear();
}

// The lines the file did not take whole are counted as dropped, and the next write says so.
void CWireTrace::CountNotTaken(size_t taken) {
    m_notTaken = true;
    CAutoLock lock(&m_lock);
    for (const BlockLine& line : m_blockLines) {
        if (line.end <= taken) {
            continue;
        }
        m_droppedRecords += line.lost.records;
        m_droppedBytes += line.lost.bytes;
        if (!line.counted) {
            m_droppedTotal += line.lost.records;
        }
    }
}

// Records queued from now on are not taken, and what is queued is let go.
TraceFlush CWireTrace::End(const std::string& reason) {
    m_endReason = reason;
    m_file.Close();
    CAutoLock lock(&m_lock);
    m_ended = true;
    m_queue.clear();
    m_queue.shrink_to_fit();
    return TraceFlush::Ended;
}
