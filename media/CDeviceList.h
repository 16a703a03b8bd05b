// The devices the media engine has found. The list gives each device the identifier the host
// names it by, keeps the records while the phone stays attached, tells its derived class when a
// device joins or leaves, and copies its contents into the records that cross to the host.
//
// Notifications are raised after the list lock has been released, with a private copy (added)
// or with the record that has just left the list (removed), so a handler may call back into
// the list from any thread.
#pragma once

#include "media/CDevice.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"
#include "vexrsmm/MediaInterfaces.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDeviceList {
public:
    CDeviceList() = default;
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;
    // Destroys the records still listed, without notifications.
    virtual ~CDeviceList() = default;

    // The defaults do nothing and return E_FAIL; the list ignores the results. The record is
    // destroyed right after the call.
    virtual HRESULT OnDeviceAdded(CDevice* device);
    virtual HRESULT OnDeviceRemoved(CDevice* device);
    // Never raised by this module: a listed device keeps the name it was added with.
    virtual HRESULT OnDeviceChanged(CDevice* device);

    // 0x2001, 0x2002 ... 0x2FFE, then 0x2001 again.
    uint16_t NextDeviceId() VEX_EXCLUDES(m_lock);
    uint32_t GetDeviceCount() VEX_EXCLUDES(m_lock);
    // The list's own record, or null. Read it, or copy it, while holding ListLock(): the media
    // thread may destroy it as soon as the lock is free.
    CDevice* FindDeviceLocked(uint16_t id) VEX_REQUIRES(m_lock);
    // The same for a caller that only asks whether the identifier is listed now.
    CDevice* FindDevice(uint16_t id) VEX_EXCLUDES(m_lock);
    CComCriticalSection* ListLock() VEX_RETURN_CAPABILITY(m_lock) { return &m_lock; }

    // Gives the record a free identifier, appends it and announces it. The list takes the
    // record in every case: on true it is listed, on false (null record, every identifier in
    // use, memory exhausted) it has already been destroyed, and was never listed or announced.
    bool AddDevice(CDevice* device);
    // Marks the device with the key present; false when none has it.
    bool UpdateDevice(const uint8_t* key);
    // Removes, announces and destroys the first device with the key; false when none has it.
    bool RemoveDevice(uint8_t key);
    // Removes every device, announcing each in list order.
    void RemoveAllDevices();

    // The two halves of a sweep: MarkAllAbsent, then the medium marks (UpdateDevice) or adds
    // what it finds, then RemoveAbsentDevices removes and announces every device left unmarked.
    void MarkAllAbsent();
    void RemoveAbsentDevices();

    // Fills the host's record; the array and its texts then belong to the host, who frees them
    // with CoTaskMemFree and SysFreeString.
    HRESULT GetDeviceList(MM_DEVICE_LIST* out);
    // Fills rec from device with fresh copies of the texts; on failure rec is left untouched.
    static HRESULT FillDeviceInfo(MM_DEVICE_INFO* rec, const CDevice* device);
    // Frees the texts of a record filled by FillDeviceInfo and clears them.
    static void FreeDeviceInfo(MM_DEVICE_INFO* rec);

private:
    using Records = std::vector<std::unique_ptr<CDevice>>;

    uint16_t NextDeviceIdLocked() VEX_REQUIRES(m_lock);
    uint16_t DrawFreeIdLocked() VEX_REQUIRES(m_lock);
    std::unique_ptr<CDevice> AppendDevice(std::unique_ptr<CDevice>& record) VEX_EXCLUDES(m_lock);
    void DropUnreadableEntries() VEX_REQUIRES(m_lock);
    void ReportAdded(std::unique_ptr<CDevice> copy);
    void ReportRemoved(std::unique_ptr<CDevice> record);
    static void WriteDeviceInfo(MM_DEVICE_INFO& rec, const CDevice& device);

    // Guards m_devices and m_idCounter; held by every list operation for its work on them,
    // never while a notification runs.
    CComCriticalSection m_lock;
    Records m_devices VEX_GUARDED_BY(m_lock); // in the order of addition
    uint16_t m_idCounter VEX_GUARDED_BY(m_lock) = 1;
};
