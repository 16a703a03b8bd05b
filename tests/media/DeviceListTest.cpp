// Device records and the device list: identifiers, ownership, notifications, sweeps and the
// records handed to the host.
#include "MediaTestSupport.h"
#include "support/VexResults.h"

#include "media/CDeviceList.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace mediatest;

constexpr uint16_t kFirstId = 0x2001;
constexpr uint16_t kLastId = 0x2FFE;
// Both ends count: 0x2FFE - 0x2001 + 1 = 4094. The loops below rely on this to land exactly on the
// last identifier.
constexpr size_t kIdCount = 4094;

using CRecordingList = CRecordingNotices<CDeviceList>;

// The length comes from the BSTR itself, and SysStringLen gives 0 for null, so a missing text
// comes out as an empty string.
std::string Utf8(BSTR text) {
    return WideToUtf8(text, SysStringLen(text));
}

// Frees what GetDeviceList handed over, as the host does.
void FreeHostList(MM_DEVICE_LIST& list) {
    // A null array skips the loop whatever Count says. Devices without texts need no branch, since
    // SysFreeString accepts null.
    for (uint16_t i = 0; list.Devices != nullptr && i < list.Count; ++i) {
        SysFreeString(list.Devices[i].Name);
        SysFreeString(list.Devices[i].Detail);
    }
    // The array goes last because it holds the pointers to the texts.
    CoTaskMemFree(list.Devices);
    list.Devices = nullptr;
}

TEST(DeviceRecord, DefaultsAndCopy) {
    CDevice device;
    EXPECT_EQ(device.GetId(), 0);
    // The default identifier 0 lies outside the range the list hands out, so a record that was
    // never added cannot be taken for a listed one.
    EXPECT_EQ(device.GetKey(), 0);
    EXPECT_EQ(device.GetInUse(), 0u);
    EXPECT_EQ(device.GetLink(), nullptr);
    EXPECT_TRUE(device.IsEnabled());
    EXPECT_EQ(device.CopyName(), nullptr);
    EXPECT_EQ(device.CopyDetail(), nullptr);

    auto* link = reinterpret_cast<CRS232Impl*>(&device); // only compared, never used
    device.SetId(0x2005);
    device.SetKey(0x55);
    device.SetLink(link);
    CComBSTR name(u"Phone 1");
    device.SetName(name);

    const CDevice copy(device);
    EXPECT_EQ(copy.GetId(), 0x2005);
    EXPECT_EQ(copy.GetKey(), 0x55);
    EXPECT_EQ(copy.GetLink(), link);
    EXPECT_EQ(NameOf(copy), "Phone 1");
    EXPECT_EQ(copy.CopyDetail(), nullptr);
}

TEST(DeviceRecord, CopiedNameIsIndependentOfTheOriginal) {
    auto device = std::make_unique<CDevice>();
    CComBSTR name(u"Phone");
    device->SetName(name);
    const CDevice copy(*device);
    // The original goes before the copy is read, so a copy that merely shared the text would be
    // left with a dangling pointer.
    device.reset();
    EXPECT_EQ(NameOf(copy), "Phone");
}

TEST(DeviceRecord, SetName) {
    struct Case {
        const char16_t* first;
        const char16_t* second;
        std::string expected; // "" means the host sees no text
    };
    // A null second name leaves the first in place, while an empty one clears it: "Phone" then
    // null stays "Phone", but "Phone" then "" gives no text.
    const Case cases[] = {
        {nullptr, nullptr, ""},        {u"", nullptr, ""},           {u"Phone", nullptr, "Phone"},
        {u"Phone", u"Other", "Other"}, {nullptr, u"Other", "Other"}, {u"Phone", u"", ""},
    };
    for (const Case& c : cases) {
        CDevice device;
        CComBSTR first(c.first);
        CComBSTR second(c.second);
        device.SetName(first);
        device.SetName(second);
        BSTR copy = device.CopyName();
        // No text must come back as a null BSTR; an empty but allocated string would fail here,
        // although the next check would accept it.
        EXPECT_EQ(copy == nullptr, c.expected.empty()) << c.expected;
        EXPECT_EQ(Utf8(copy), c.expected);
        SysFreeString(copy);
    }
}

TEST(DeviceRecord, SetNameWithItsOwnText) {
    CDevice device;
    CComBSTR name(u"Phone");
    device.SetName(name);
    BSTR own = device.CopyName();
    device.SetName(own);
    // CopyName hands its caller a string to free. The name is read only after that, so the record
    // must have kept a text of its own.
    SysFreeString(own);
    EXPECT_EQ(NameOf(device), "Phone");
}

TEST(DeviceIds, RunFrom2001To2FFEThenStartAgain) {
    CDeviceList list;
    EXPECT_EQ(list.NextDeviceId(), kFirstId);
    EXPECT_EQ(list.NextDeviceId(), kFirstId + 1);
    uint16_t last = 0;
    // Two identifiers are already drawn, so the loop starts at 2 and its final pass makes draw
    // number 4094, which is 0x2FFE.
    for (size_t i = 2; i < kIdCount; ++i) {
        last = list.NextDeviceId();
    }
    EXPECT_EQ(last, kLastId);
    EXPECT_EQ(list.NextDeviceId(), kFirstId);
}

TEST(DeviceIds, AddedDevicesGetSuccessiveIds) {
    CRecordingList list;
    ASSERT_TRUE(list.AddDevice(MakeDevice(1)));
    ASSERT_TRUE(list.AddDevice(MakeDevice(2)));
    // The number given to MakeDevice is the key; the identifier is assigned by the list while
    // adding and is first seen in the notice.
    EXPECT_EQ(IdsOf(list.log.Of(Call::Added)), (std::vector<uint16_t>{kFirstId, kFirstId + 1}));
    ASSERT_NE(list.FindDevice(kFirstId), nullptr);
    EXPECT_EQ(list.FindDevice(kFirstId)->GetKey(), 1);
    EXPECT_EQ(list.FindDevice(kFirstId + 1)->GetKey(), 2);
}

TEST(DeviceIds, AfterTheWrapAnIdInUseIsSkipped) {
    CRecordingList list;
    ASSERT_TRUE(list.AddDevice(MakeDevice(1))); // holds 0x2001
    uint16_t last = 0;
    // The added device took the first identifier, so 4093 draws use up the rest without listing
    // anything. The next draw would wrap to 0x2001, which is still held, so the second device gets
    // 0x2002.
    for (size_t i = 1; i < kIdCount; ++i) {
        last = list.NextDeviceId();
    }
    ASSERT_EQ(last, kLastId);
    ASSERT_TRUE(list.AddDevice(MakeDevice(2)));
    EXPECT_EQ(list.log.Of(Call::Added).back().id, kFirstId + 1);
}

TEST(AddDevice, TheListOwnsTheRecordAndAnnouncesACopy) {
    CRecordingList list;
    int destroyed = 0;
    CDevice* announced = nullptr;
    list.onAdded = [&](CDevice& copy) {
        // Only the address is kept, for comparison after the call, so it does not matter whether
        // the announced copy still exists by then.
        announced = &copy;
        EXPECT_EQ(NameOf(copy), "Phone");
    };
    CDevice* device = MakeDevice(0x55, u"Phone", &destroyed);
    ASSERT_TRUE(list.AddDevice(device));
    EXPECT_EQ(list.FindDevice(kFirstId), device);
    EXPECT_NE(announced, device);
    // The counter follows the record that was handed in, which must outlive the call that
    // announced it.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(list.GetDeviceCount(), 1u);
}

TEST(AddDevice, NullRecordIsRefusedWithOneLogEntry) {
    CLogCapture captured;
    CRecordingList list;
    EXPECT_FALSE(list.AddDevice(nullptr));
    EXPECT_EQ(captured.Lines().size(), 1u);
    // The refusal is logged as E_FAIL, although the caller sees only false.
    EXPECT_EQ(captured.CountResult(0x80004005u), 1u);
    EXPECT_EQ(list.GetDeviceCount(), 0u);
    EXPECT_TRUE(list.log.Entries().empty());
}

TEST(AddDevice, WithEveryIdInUseTheRecordIsRefusedAndDestroyedOnce) {
    CRecordingList list;
    // All 4094 records share key 1: keys may repeat in the list, identifiers may not.
    for (size_t i = 0; i < kIdCount; ++i) {
        ASSERT_TRUE(list.AddDevice(MakeDevice(1)));
    }
    // Capturing begins after the list is full, so the entries counted below come from the refused
    // call and what follows it.
    CLogCapture captured;
    int destroyed = 0;
    EXPECT_FALSE(list.AddDevice(MakeDevice(2, nullptr, &destroyed)));
    // Ownership passes to the list even when it refuses the record, so a caller that deleted it
    // after a false result would free it twice.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(captured.CountResult(0x80004005u), 1u);
    EXPECT_EQ(list.GetDeviceCount(), kIdCount);
    EXPECT_EQ(list.log.Count(Call::Added), kIdCount);

    // A freed identifier is found again.
    ASSERT_TRUE(list.RemoveDevice(1));
    // RemoveDevice took the first record with key 1, the holder of 0x2001. The search for a free
    // identifier must come round to that single gap.
    ASSERT_TRUE(list.AddDevice(MakeDevice(2)));
    EXPECT_EQ(list.log.Of(Call::Added).back().id, kFirstId);
}

TEST(AddDevice, AHandlerThatThrowsKeepsTheDeviceListed) {
    CLogCapture captured;
    CRecordingList list;
    list.onAdded = [](CDevice&) { throw std::runtime_error("handler failed"); };
    // The exception stops inside AddDevice and leaves one log entry. The result is still true
    // because a failing handler does not undo the listing.
    EXPECT_TRUE(list.AddDevice(MakeDevice(1)));
    EXPECT_EQ(list.GetDeviceCount(), 1u);
    EXPECT_EQ(captured.Lines().size(), 1u); // "Exception catched!"
}

TEST(UpdateDevice, MarksOnlyTheDeviceWithTheKey) {
    CRecordingList list;
    ASSERT_TRUE(list.AddDevice(MakeDevice(1)));
    ASSERT_TRUE(list.AddDevice(MakeDevice(2)));
    // From here a device survives the sweep only if UpdateDevice finds its key. Key 2 is marked
    // present again, so only the first device, with key 1, is removed.
    list.MarkAllAbsent();
    const uint8_t absentKey = 3;
    const uint8_t listedKey = 2;
    EXPECT_FALSE(list.UpdateDevice(&absentKey));
    // A null key is answered like an unknown one, with false and no notice.
    EXPECT_FALSE(list.UpdateDevice(nullptr));
    EXPECT_TRUE(list.UpdateDevice(&listedKey));
    // Marking alone reports nothing; removal and its notice wait for RemoveAbsentDevices.
    EXPECT_EQ(list.log.Count(Call::Removed), 0u);
    list.RemoveAbsentDevices();
    EXPECT_EQ(IdsOf(list.log.Of(Call::Removed)), (std::vector<uint16_t>{kFirstId}));
    EXPECT_EQ(list.log.Count(Call::Added), 2u);
}

TEST(RemoveDevice, RemovesAnnouncesAndDestroysTheFirstWithTheKey) {
    CRecordingList list;
    int destroyed = 0;
    ASSERT_TRUE(list.AddDevice(MakeDevice(7, nullptr, &destroyed)));
    ASSERT_TRUE(list.AddDevice(MakeDevice(7, nullptr, &destroyed)));
    // The handler receives the removed device while its record still exists; both records share
    // one counter, so any earlier destruction would show.
    list.onRemoved = [&](CDevice&) { EXPECT_EQ(destroyed, 0) << "destroyed before its notice"; };
    EXPECT_FALSE(list.RemoveDevice(8));
    EXPECT_TRUE(list.RemoveDevice(7));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(IdsOf(list.log.Of(Call::Removed)), (std::vector<uint16_t>{kFirstId}));
    // One call removes one record, so the second with key 7 stays listed under its own identifier.
    EXPECT_NE(list.FindDevice(kFirstId + 1), nullptr);
}

TEST(RemoveAllDevices, EmptyListRaisesNothing) {
    CRecordingList list;
    list.RemoveAllDevices();
    EXPECT_TRUE(list.log.Entries().empty());
}

TEST(RemoveAllDevices, ReportsEachInListOrderThenDestroysIt) {
    CRecordingList list;
    int destroyed = 0;
    ASSERT_TRUE(list.AddDevice(MakeDevice(1, nullptr, &destroyed)));
    ASSERT_TRUE(list.AddDevice(MakeDevice(2, nullptr, &destroyed)));
    std::vector<int> destroyedAtNotice;
    list.onRemoved = [&](CDevice&) { destroyedAtNotice.push_back(destroyed); };
    list.RemoveAllDevices();
    EXPECT_EQ(IdsOf(list.log.Of(Call::Removed)), (std::vector<uint16_t>{kFirstId, kFirstId + 1}));
    // Notice and destruction alternate: no record is gone at the first notice and one is at the
    // second. Destroying them all after the notices would give {0, 0}.
    EXPECT_EQ(destroyedAtNotice, (std::vector<int>{0, 1}));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(list.GetDeviceCount(), 0u);
}

TEST(Sweep, RemovesAndReportsWhatTheProbeDidNotMark) {
    struct Case {
        const char* name;
        std::vector<uint8_t> marked;
        std::vector<uint16_t> removed;
    };
    // Keys 1, 2 and 3 get 0x2001, 0x2002 and 0x2003 in turn, so marking only key 2 must remove
    // 0x2001 and 0x2003, reported in list order.
    const Case cases[] = {
        {"nothing marked", {}, {kFirstId, kFirstId + 1, kFirstId + 2}},
        {"everything marked", {1, 2, 3}, {}},
        {"middle marked", {2}, {kFirstId, kFirstId + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingList list;
        int destroyed = 0;
        for (uint8_t key : {1, 2, 3}) {
            ASSERT_TRUE(list.AddDevice(MakeDevice(key, nullptr, &destroyed)));
        }
        // The order is fixed: marking everything absent after the updates would wipe them out, and
        // the sweep would then remove every device.
        list.MarkAllAbsent();
        for (uint8_t key : c.marked) {
            EXPECT_TRUE(list.UpdateDevice(&key));
        }
        list.RemoveAbsentDevices();
        EXPECT_EQ(IdsOf(list.log.Of(Call::Removed)), c.removed);
        EXPECT_EQ(destroyed, static_cast<int>(c.removed.size()));
        EXPECT_EQ(list.GetDeviceCount(), 3 - c.removed.size());
        for (uint16_t id : c.removed) {
            EXPECT_EQ(list.FindDevice(id), nullptr);
        }
    }
}

TEST(Sweep, ADeviceAddedDuringTheProbeStays) {
    CRecordingList list;
    list.MarkAllAbsent();
    // The device joins after the marking and is never updated, so it survives only because a new
    // record starts out as present.
    ASSERT_TRUE(list.AddDevice(MakeDevice(0x55)));
    list.RemoveAbsentDevices();
    EXPECT_EQ(list.GetDeviceCount(), 1u);
    EXPECT_EQ(list.log.Count(Call::Removed), 0u);
}

TEST(Notifications, AHandlerMayCallBackIntoTheList) {
    CRecordingList list;
    std::vector<uint32_t> countsSeen;
    // The handlers call the list again on the same thread, so a list that held a non-recursive
    // lock during a notice would hang here.
    list.onAdded = [&](CDevice& copy) {
        countsSeen.push_back(list.GetDeviceCount());
        EXPECT_NE(list.FindDevice(copy.GetId()), nullptr);
    };
    list.onRemoved = [&](CDevice& removed) {
        countsSeen.push_back(list.GetDeviceCount());
        EXPECT_EQ(list.FindDevice(removed.GetId()), nullptr);
        MM_DEVICE_LIST hostList{};
        EXPECT_EQ(list.GetDeviceList(&hostList), S_OK);
        FreeHostList(hostList);
    };
    ASSERT_TRUE(list.AddDevice(MakeDevice(1)));
    ASSERT_TRUE(list.AddDevice(MakeDevice(2)));
    list.MarkAllAbsent();
    list.RemoveAbsentDevices();
    // Each added device is already counted at its notice, giving 1 and 2. The sweep takes both
    // absent devices out before it reports the first, so both removal notices see 0, not 1 and
    // then 0.
    EXPECT_EQ(countsSeen, (std::vector<uint32_t>{1, 2, 0, 0}));
}

TEST(DeviceListDestruction, DestroysTheRecordsWithoutNotice) {
    // The counter is declared outside the inner scope because the records write to it while the
    // list is being destroyed.
    int destroyed = 0;
    {
        CDeviceList list;
        ASSERT_TRUE(list.AddDevice(MakeDevice(1, nullptr, &destroyed)));
        ASSERT_TRUE(list.AddDevice(MakeDevice(2, nullptr, &destroyed)));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(GetDeviceList, EmptyList) {
    CDeviceList list;
    MM_DEVICE_LIST hostList;
    // The garbage fill makes the checks count: with a zeroed record, a Count or Devices that was
    // never written would pass unnoticed.
    std::memset(&hostList, 0xAB, sizeof hostList);
    EXPECT_EQ(list.GetDeviceList(&hostList), S_OK);
    EXPECT_EQ(hostList.Module, kModuleIdentity);
    EXPECT_EQ(hostList.Value, 1u);
    EXPECT_EQ(hostList.Count, 0);
    EXPECT_EQ(hostList.Devices, nullptr);
}

TEST(GetDeviceList, OneDeviceWithoutName) {
    CDeviceList list;
    ASSERT_TRUE(list.AddDevice(MakeDevice(0x55)));
    MM_DEVICE_LIST hostList{};
    ASSERT_EQ(list.GetDeviceList(&hostList), S_OK);
    ASSERT_EQ(hostList.Count, 1);
    ASSERT_NE(hostList.Devices, nullptr);
    const MM_DEVICE_INFO& info = hostList.Devices[0];
    EXPECT_EQ(info.Id, kFirstId);
    EXPECT_EQ(info.Zero, 0);
    // A device without a name gives the host a null pointer, not an empty string.
    EXPECT_EQ(info.Name, nullptr);
    EXPECT_EQ(info.Detail, nullptr);
    EXPECT_EQ(info.Status, 1);
    EXPECT_EQ(info.InUse, 0u);
    FreeHostList(hostList);
}

TEST(GetDeviceList, DevicesInListOrderWithTheirOwnTexts) {
    CDeviceList list;
    ASSERT_TRUE(list.AddDevice(MakeDevice(1, u"First")));
    ASSERT_TRUE(list.AddDevice(MakeDevice(2, u"Second")));
    // Both lists are held at the same time. Had the first been freed before the second call, its
    // addresses could be reused and the comparison of the name pointers would prove nothing.
    MM_DEVICE_LIST first{};
    MM_DEVICE_LIST second{};
    ASSERT_EQ(list.GetDeviceList(&first), S_OK);
    ASSERT_EQ(list.GetDeviceList(&second), S_OK);
    ASSERT_EQ(first.Count, 2);
    EXPECT_EQ(first.Devices[0].Id, kFirstId);
    EXPECT_EQ(Utf8(first.Devices[0].Name), "First");
    EXPECT_EQ(first.Devices[1].Id, kFirstId + 1);
    EXPECT_EQ(Utf8(first.Devices[1].Name), "Second");
    // Every call hands out fresh texts that the host frees.
    EXPECT_NE(first.Devices[0].Name, second.Devices[0].Name);
    FreeHostList(first);
    FreeHostList(second);
}

TEST(GetDeviceList, NullRecordIsRefusedWithOneLogEntry) {
    CLogCapture captured;
    CDeviceList list;
    // The refusal shows in two places, the returned value and a single log entry with its own
    // result code.
    EXPECT_EQ(list.GetDeviceList(nullptr), kInvalidArg);
    EXPECT_EQ(captured.Lines().size(), 1u);
    EXPECT_EQ(captured.CountResult(0x80043002u), 1u);
}

TEST(FillDeviceInfo, CopiesTheRecord) {
    CDevice device;
    device.SetId(0x2042);
    CComBSTR name(u"Phone");
    device.SetName(name);
    MM_DEVICE_INFO info;
    std::memset(&info, 0xAB, sizeof info);
    // No list is needed for this call, so the identifier is whatever the record carries, here one
    // set by hand.
    ASSERT_EQ(CDeviceList::FillDeviceInfo(&info, &device), S_OK);
    EXPECT_EQ(info.Id, 0x2042);
    EXPECT_EQ(info.Zero, 0);
    EXPECT_EQ(Utf8(info.Name), "Phone");
    EXPECT_EQ(info.Detail, nullptr);
    EXPECT_EQ(info.Status, 1);
    // The OR is zero only if all three filler bytes are, so garbage left in any one of them fails
    // the check.
    EXPECT_EQ(info.Zero2[0] | info.Zero2[1] | info.Zero2[2], 0);
    EXPECT_EQ(info.InUse, 0u);

    CDeviceList::FreeDeviceInfo(&info);
    // Freeing also clears the pointers, so the record does not keep the addresses of freed texts.
    // A null record is accepted by the call below.
    EXPECT_EQ(info.Name, nullptr);
    EXPECT_EQ(info.Detail, nullptr);
    CDeviceList::FreeDeviceInfo(nullptr);
}

TEST(FillDeviceInfo, MissingPointerIsRefusedWithOneLogEntryAndTheRecordUntouched) {
    CDevice device;
    struct Case {
        const char* name;
        bool withRecord;
        const CDevice* device;
    };
    const Case cases[] = {{"null device", true, nullptr}, {"null record", false, &device}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has its own capture, so the single entry expected below belongs to that case
        // alone.
        CLogCapture captured;
        MM_DEVICE_INFO info;
        std::memset(&info, 0xAB, sizeof info);
        MM_DEVICE_INFO before = info;
        // With a null record, info is never handed over, so the byte comparison below tells
        // something only in the null device case.
        EXPECT_EQ(CDeviceList::FillDeviceInfo(c.withRecord ? &info : nullptr, c.device),
                  kInvalidArg);
        // Byte for byte, padding included: a refused call writes nothing into the record.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        EXPECT_EQ(captured.Lines().size(), 1u);
        EXPECT_EQ(captured.CountResult(0x80043002u), 1u);
    }
}

} // namespace
