// Helpers of the media tests: log capture, device records that count their destruction, and a
// call log that a test can wait on.
#pragma once

#include "media/CDevice.h"
#include "support/LogCapture.h"
#include "toolkit/VexTools.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mediatest {

// How long a test waits for something that is expected to happen.
constexpr std::chrono::seconds kGenerousWait{10};
constexpr uint32_t kGenerousWaitMs = 10000;

using ::CLogCapture;

// A record that counts its destruction, so a test sees that each one is destroyed once.
class CCountedDevice : public CDevice {
public:
    explicit CCountedDevice(int* destroyed) : m_destroyed(destroyed) {}
    ~CCountedDevice() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

inline CDevice* MakeDevice(uint8_t key, const char16_t* name = nullptr, int* destroyed = nullptr) {
    CDevice* device = destroyed ? new CCountedDevice(destroyed) : new CDevice;
    device->SetKey(key);
    CComBSTR text(name);
    device->SetName(text);
    return device;
}

enum class Call { Added, Removed, Probe, Timeout, User, Stopping, ConnectionStopped, Stopped };

struct Entry {
    Call call = Call::Added;
    uint16_t id = 0;
    uint8_t key = 0;
    std::string name;
};

inline std::string NameOf(const CDevice& device) {
    CComBSTR name;
    name.Attach(device.CopyName());
    return name.ToUtf8();
}

inline std::vector<uint16_t> IdsOf(const std::vector<Entry>& entries) {
    std::vector<uint16_t> ids;
    ids.reserve(entries.size());
    for (const Entry& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

// What the code under test called, in order; safe to add to from any thread.
class CCallLog {
public:
    void Add(Entry entry) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }
    void Add(Call call) {
        Entry entry;
        entry.call = call;
        Add(std::move(entry));
    }
    void AddDevice(Call call, const CDevice& device) {
        Add({call, device.GetId(), device.GetKey(), NameOf(device)});
    }

    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_entries;
    }
    std::vector<Entry> Of(Call call) {
        std::vector<Entry> matching;
        for (const Entry& entry : Entries()) {
            if (entry.call == call) {
                matching.push_back(entry);
            }
        }
        return matching;
    }
    size_t Count(Call call) { return Of(call).size(); }

    // True once call has been logged at least count times within the wait.
    bool WaitForCount(Call call, size_t count, std::chrono::milliseconds wait = kGenerousWait) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, wait, [&] { return CountLocked(call) >= count; });
    }

private:
    size_t CountLocked(Call call) const {
        size_t count = 0;
        for (const Entry& entry : m_entries) {
            count += entry.call == call ? 1 : 0;
        }
        return count;
    }

    std::mutex m_mutex; // guards m_entries
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// A device list (or an engine built on one) that logs its device notifications and lets a
// test run code inside them.
template <class List> class CRecordingNotices : public List {
public:
    HRESULT OnDeviceAdded(CDevice* device) override {
        return Record(Call::Added, *device, onAdded);
    }
    HRESULT OnDeviceRemoved(CDevice* device) override {
        return Record(Call::Removed, *device, onRemoved);
    }

    CCallLog log;
    std::function<void(CDevice&)> onAdded;
    std::function<void(CDevice&)> onRemoved;

private:
    HRESULT Record(Call call, CDevice& device, const std::function<void(CDevice&)>& handler) {
        log.AddDevice(call, device);
        if (handler) {
            handler(device);
        }
        return S_OK;
    }
};

} // namespace mediatest
