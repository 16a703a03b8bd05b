#include "platform/SerialDevice.h"

CSerialDevice::CSerialDevice() : m_line(MakeSystemLine()) {}

CSerialDevice::~CSerialDevice() = default;

bool CSerialDevice::Open(const std::string& path, CModemLineSource* modemLines) {
    return m_line->Open(path, modemLines);
}

SystemFailure CSerialDevice::LastFailure() const {
    return m_line->LastFailure();
}

void CSerialDevice::Close() {
    m_line->Close();
}

bool CSerialDevice::IsOpen() const {
    return m_line->IsOpen();
}

bool CSerialDevice::SetRawLine(uint32_t baudRate) {
    return m_line->SetRawLine(baudRate);
}

bool CSerialDevice::GetBaudRate(uint32_t& baudRate) const {
    return m_line->GetBaudRate(baudRate);
}

bool CSerialDevice::SetBaudRate(uint32_t baudRate) {
    return m_line->SetBaudRate(baudRate);
}

void CSerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    m_line->SetTimeouts(timeouts);
}

SerialTransfer CSerialDevice::Read(uint8_t* buffer, size_t count, uint32_t limitMs) {
    return m_line->Read(buffer, count, limitMs);
}

SerialTransfer CSerialDevice::Write(const uint8_t* data, size_t count, uint32_t limitMs) {
    return m_line->Write(data, count, limitMs);
}

bool CSerialDevice::Purge(bool input, bool output) {
    return m_line->Purge(input, output);
}

bool CSerialDevice::QueuedInputBytes(uint32_t& count) const {
    return m_line->QueuedInputBytes(count);
}

uint64_t CSerialDevice::InputTakenCount() const {
    return m_line->InputTakenCount();
}

bool CSerialDevice::ReadCts(bool& cts) {
    return m_line->ReadCts(cts);
}

bool CSerialDevice::HasModemLines() const {
    return m_line->HasModemLines();
}

std::string CSerialDevice::OpenNote() const {
    return m_line->OpenNote();
}

std::string CSerialDevice::TakeNotes() {
    return m_line->TakeNotes();
}

uint32_t CSerialDevice::WaitLineEvents() {
    return m_line->WaitLineEvents();
}

void CSerialDevice::CancelWaits() {
    m_line->CancelWaits();
}
