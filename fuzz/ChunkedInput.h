// A fuzz input read as the deliveries of a serial line: each delivery is a length byte n followed
// by n bytes (fewer when the input ends first) that arrive together; n = 0 is a pause longer than
// a read's time-out. A read gathers bytes across deliveries, as the port's read waits for the
// count it asked for, and ends early at a pause or at the end of the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

class CChunkedInput {
public:
    CChunkedInput(const uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}

    bool Empty() const { return m_left == 0 && m_next == m_end; }

    // The next delivery as a whole, as a read of what is queued takes it: its bytes and their
    // number (0 for a pause); false at the end of the input.
    bool NextDelivery(const uint8_t*& bytes, uint32_t& count) {
        if (m_left == 0 && !StartDelivery()) {
            return false;
        }
        bytes = m_next;
        count = m_left;
        Take(count);
        return true;
    }

    // The port's read: count in/out; false when nothing came.
    bool Read(uint8_t* buffer, uint32_t& count) {
        uint32_t got = 0;
        while (got < count) {
            if (m_left == 0 && !StartDelivery()) {
                break;
            }
            if (m_left == 0) { // the read's time-out passed in the pause
                break;
            }
            const uint32_t taken = std::min(count - got, m_left);
            std::memcpy(buffer + got, m_next, taken);
            Take(taken);
            got += taken;
        }
        count = got;
        return got != 0;
    }

    // The port's input purge, after a read that came short: the delivery that arrived since the
    // read gave up is dropped, later deliveries still come.
    void PurgeInput() {
        if (m_left == 0 && !StartDelivery()) {
            return;
        }
        Take(m_left);
    }

private:
    // Reads the next length byte; false at the end of the input.
    bool StartDelivery() {
        if (m_next == m_end) {
            return false;
        }
        const auto announced = static_cast<size_t>(*m_next++);
        m_left = static_cast<uint32_t>(std::min(announced, static_cast<size_t>(m_end - m_next)));
        return true;
    }

    void Take(uint32_t count) {
        m_next += count;
        m_left -= count;
    }

    const uint8_t* m_next;
    const uint8_t* m_end;
    uint32_t m_left = 0; // bytes of the current delivery not yet read
};
