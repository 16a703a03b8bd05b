#include "media/CDeviceList.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/base/VexError.h"
#include "platform/Assert.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint16_t kDeviceIdBase = 0x2000;
constexpr uint16_t kIdCounterFirst = 1;
constexpr uint16_t kIdCounterEnd = 0xFFF; // the counter never reaches it: 0x2FFE is the last id
constexpr uint32_t kDeviceIdCount = kIdCounterEnd - kIdCounterFirst;
constexpr uint32_t kDeviceListValue = 1;

// A device array being filled for the host: freed together with its texts unless it is
// handed over, so a failing text copy loses nothing.
class CHostDeviceArray {
public:
    explicit CHostDeviceArray(size_t count)
        : m_count(count),
          m_records(static_cast<MM_DEVICE_INFO*>(CoTaskMemAlloc(count * sizeof(MM_DEVICE_INFO)))) {
        if (m_records != nullptr) {
            std::memset(m_records, 0, count * sizeof(MM_DEVICE_INFO));
        }
    }
    CHostDeviceArray(const CHostDeviceArray&) = delete;
    CHostDeviceArray& operator=(const CHostDeviceArray&) = delete;
    ~CHostDeviceArray() {
        if (m_records == nullptr) {
            return;
        }
        for (size_t i = 0; i < m_count; ++i) {
            CDeviceList::FreeDeviceInfo(&m_records[i]);
        }
        CoTaskMemFree(m_records);
    }

    bool IsAllocated() const { return m_records != nullptr; }
    MM_DEVICE_INFO& operator[](size_t i) { return m_records[i]; }
    MM_DEVICE_INFO* HandOver() { return std::exchange(m_records, nullptr); }

private:
    size_t m_count;
    MM_DEVICE_INFO* m_records;
};

void FreeText(BSTR& text) {
    if (IsReadable(text)) {
        SysFreeString(text);
    }
    text = nullptr;
}

} // namespace

HRESULT CDeviceList::OnDeviceAdded(CDevice* /*device*/) {
    return E_FAIL;
}

HRESULT CDeviceList::OnDeviceRemoved(CDevice* /*device*/) {
    return E_FAIL;
}

HRESULT CDeviceList::OnDeviceChanged(CDevice* /*device*/) {
    return E_FAIL;
}

uint16_t CDeviceList::NextDeviceId() {
    CAutoLock lock(&m_lock);
    return NextDeviceIdLocked();
}

uint16_t CDeviceList::NextDeviceIdLocked() {
    VEX_ASSERT(m_idCounter >= kIdCounterFirst && m_idCounter < kIdCounterEnd);
    const auto id = static_cast<uint16_t>(m_idCounter | kDeviceIdBase);
    if (++m_idCounter == kIdCounterEnd) {
        m_idCounter = kIdCounterFirst;
    }
    return id;
}

uint32_t CDeviceList::GetDeviceCount() {
    CAutoLock lock(&m_lock);
    return static_cast<uint32_t>(m_devices.size());
}

CDevice* CDeviceList::FindDevice(uint16_t id) {
    CAutoLock lock(&m_lock);
    return FindDeviceLocked(id);
}

CDevice* CDeviceList::FindDeviceLocked(uint16_t id) {
    for (const auto& device : m_devices) {
        if (IsReadable(device.get()) && device->Id == id) {
            return device.get();
        }
    }
    return nullptr;
}

bool CDeviceList::AddDevice(CDevice* device) {
    // Held here until the list has it, so a record that fails to enter is destroyed once, on
    // the way out.
    std::unique_ptr<CDevice> record(IsReadable(device) ? device : nullptr);
    return MethodGuardOr(false, [&] {
        if (!record) {
            ThrowHResult(E_FAIL);
        }
        ReportAdded(AppendDevice(record));
        return true;
    });
}

uint16_t CDeviceList::DrawFreeIdLocked() {
    for (uint32_t drawn = 0; drawn < kDeviceIdCount; ++drawn) {
        const uint16_t id = NextDeviceIdLocked();
        if (FindDeviceLocked(id) == nullptr) {
            return id;
        }
    }
    // Every identifier is held by a listed device.
    ThrowHResult(E_FAIL);
}

// The copy for the notification is made, and the vector's slot, before the record moves into
// the list: once it is listed nothing can fail any more, and while anything can fail the
// caller still holds it.
std::unique_ptr<CDevice> CDeviceList::AppendDevice(std::unique_ptr<CDevice>& record) {
    CAutoLock lock(&m_lock);
    record->Id = DrawFreeIdLocked();
    auto copy = std::make_unique<CDevice>(*record);
    m_devices.emplace_back();
    m_devices.back() = std::move(record);
    return copy;
}

bool CDeviceList::UpdateDevice(const uint8_t* key) {
    if (!IsReadable(key)) {
        return false;
    }
    CAutoLock lock(&m_lock);
    for (const auto& device : m_devices) {
        if (IsReadable(device.get()) && device->Key == *key) {
            device->Present = 1;
            return true;
        }
    }
    return false;
}

bool CDeviceList::RemoveDevice(uint8_t key) {
    std::unique_ptr<CDevice> removed;
    {
        CAutoLock lock(&m_lock);
        auto entry = std::find_if(m_devices.begin(), m_devices.end(), [key](const auto& device) {
            return IsReadable(device.get()) && device->Key == key;
        });
        if (entry == m_devices.end()) {
            return false;
        }
        removed = std::move(*entry);
        m_devices.erase(entry);
    }
    ReportRemoved(std::move(removed));
    return true;
}

void CDeviceList::RemoveAllDevices() {
    if (GetDeviceCount() == 0) {
        return;
    }
    Records removed;
    {
        CAutoLock lock(&m_lock);
        removed.swap(m_devices);
    }
    for (auto& record : removed) {
        ReportRemoved(std::move(record));
    }
}

void CDeviceList::MarkAllAbsent() {
    CAutoLock lock(&m_lock);
    DropUnreadableEntries();
    for (const auto& device : m_devices) {
        device->Present = 0;
    }
}

void CDeviceList::RemoveAbsentDevices() {
    Records absent;
    {
        CAutoLock lock(&m_lock);
        DropUnreadableEntries();
        // Room first: if it cannot be had, nothing has moved yet.
        absent.reserve(m_devices.size());
        const auto firstAbsent = std::stable_partition(
            m_devices.begin(), m_devices.end(), [](const auto& device) { return device->Present; });
        std::move(firstAbsent, m_devices.end(), std::back_inserter(absent));
        m_devices.erase(firstAbsent, m_devices.end());
    }
    for (auto& record : absent) {
        ReportRemoved(std::move(record));
    }
}

void CDeviceList::DropUnreadableEntries() {
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [](const auto& device) { return !IsReadable(device.get()); }),
                    m_devices.end());
}

// A handler's failure is its own: the record is destroyed once whatever the handler does.
void CDeviceList::ReportAdded(std::unique_ptr<CDevice> copy) {
    MethodGuardDrop([&] { return OnDeviceAdded(copy.get()); });
}

void CDeviceList::ReportRemoved(std::unique_ptr<CDevice> record) {
    if (IsReadable(record.get())) {
        MethodGuardDrop([&] { return OnDeviceRemoved(record.get()); });
    }
}

HRESULT CDeviceList::GetDeviceList(MM_DEVICE_LIST* out) {
    return MethodGuard([&] {
        if (!IsReadable(out)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        CAutoLock lock(&m_lock);
        const auto count = static_cast<uint16_t>(m_devices.size());
        out->Module = kModuleIdentity;
        out->Value = kDeviceListValue;
        out->Count = count;
        out->Devices = nullptr;
        if (count == 0) {
            return S_OK;
        }
        CHostDeviceArray records(count);
        if (!records.IsAllocated()) {
            return VexHResult(VEX_ERR_OUT_OF_MEMORY);
        }
        for (size_t i = 0; i < count; ++i) {
            if (IsReadable(m_devices[i].get())) {
                WriteDeviceInfo(records[i], *m_devices[i]);
            }
        }
        out->Devices = records.HandOver();
        return S_OK;
    });
}

HRESULT CDeviceList::FillDeviceInfo(MM_DEVICE_INFO* rec, const CDevice* device) {
    return MethodGuard([&] {
        if (!IsReadable(rec) || !IsReadable(device)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        WriteDeviceInfo(*rec, *device);
        return S_OK;
    });
}

// Both texts are copied before the record is touched, so a failing copy leaves it as it was.
void CDeviceList::WriteDeviceInfo(MM_DEVICE_INFO& rec, const CDevice& device) {
    CComBSTR name;
    name.Attach(device.CopyName());
    CComBSTR detail;
    detail.Attach(device.CopyDetail());
    std::memset(&rec, 0, sizeof rec);
    rec.Id = device.Id;
    rec.Name = name.Detach();
    rec.Detail = detail.Detach();
    rec.Status = device.Status;
    rec.InUse = device.InUse;
}

void CDeviceList::FreeDeviceInfo(MM_DEVICE_INFO* rec) {
    if (!IsReadable(rec)) {
        return;
    }
    FreeText(rec->Name);
    FreeText(rec->Detail);
}
