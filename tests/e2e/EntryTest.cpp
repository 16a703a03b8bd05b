// The module's exported functions, and a media object that never reaches its phone: loaded with
// dlopen as a host loads it, in a fresh store without a port choice.
#include "BadCallTable.h"
#include "support/HostLogWatch.h"
#include "support/ModuleHost.h"
#include "support/TempStore.h"
#include "support/VexResults.h"

#include "vexrsmm/VexErrors.h"

#include <gtest/gtest.h>

namespace {

// Checks the answers a host gets when no phone is involved: from the exported functions, from a
// new object that was not started, and from one started without a port. The fixture loads the
// library into a fresh store before each test, and the tests then call the exports directly or
// work on a CHostMedia. Besides the result codes they check what a refused call leaves behind:
// output pointers, reference counts, the stored port and the host's notification log.
constexpr uint16_t kSomeDevice = 0x2001;
constexpr uint32_t kWrongEntryType = 1;
// {0E2E0E2E-1111-2222-3333-444455556666}, an identifier nothing answers to.
constexpr GUID kUnknownGuid = {
    0x0E2E0E2E, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Members are destroyed in reverse order, so the callbacks go before the log they write to, and
// the library before the store.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library.Load()) << library.Error(); }

    void Run(const std::vector<BadCall>& calls) { ExpectBadCalls(calls, logWatch); }

    CTempStore store;
    CModuleLibrary library;
    CHostLog log;
    CHostMediaNotify notify{log};
    CHostDataNotify data{log};
    CHostLogWatch logWatch;
};

TEST_F(EntryTest, ExportedFunctionsAnswerAsAHostExpects) {
    // The output starts as a recognisable pointer that is not null, so a refused call that wrote
    // anything to it, even null, would be noticed.
    void* untouched = this;
    void* out = untouched;
    EXPECT_EQ(library.DllGetClassObject(kUnknownGuid, IID_IUnknown, &out), E_FAIL);
    // The module's own identifier is refused like an unknown one. Objects come from VexLoadModule,
    // not from a class object.
    EXPECT_EQ(library.DllGetClassObject(kModuleIdentity, IID_IMediaMM, &out), E_FAIL);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(library.DllCanUnloadNow(), S_OK);
    // Registering and unregistering are each called twice, because a repeated call has to succeed
    // as well.
    EXPECT_EQ(library.DllRegisterServer(), S_OK);
    EXPECT_EQ(library.DllRegisterServer(), S_OK);
    EXPECT_EQ(library.DllUnregisterServer(), S_OK);
    EXPECT_EQ(library.DllUnregisterServer(), S_OK);
    EXPECT_EQ(logWatch.Count(), 0u) << ::testing::PrintToString(logWatch.Lines());
}

TEST_F(EntryTest, EveryLoadGivesANewObjectWithOneReference) {
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    // The first argument means nothing.
    ASSERT_EQ(library.VexLoadModule(0, &first), S_OK);
    ASSERT_EQ(library.VexLoadModule(0xFFFFFFFF, &second), S_OK);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    // Every interface leads back to the same primary interface.
    IMediaMM* media = nullptr;
    ASSERT_EQ(first->QueryInterface(IID_IMediaMM, reinterpret_cast<void**>(&media)), S_OK);
    IConfigurationMM* configuration = nullptr;
    ASSERT_EQ(media->QueryInterface(IID_IConfigurationMM, reinterpret_cast<void**>(&configuration)),
              S_OK);
    IUnknown* primary = nullptr;
    ASSERT_EQ(configuration->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&primary)),
              S_OK);
    // COM requires that asking for IUnknown gives the same pointer whichever interface is asked,
    // since hosts compare objects that way.
    EXPECT_EQ(primary, first);
    // All interfaces share one count. The load gave 1 and the three queries raised it to 4, so the
    // releases answer 3, 2, 1 and 0. The second object has its own count and goes from 1 straight
    // to 0.
    EXPECT_EQ(primary->Release(), 3u);
    EXPECT_EQ(configuration->Release(), 2u);
    EXPECT_EQ(media->Release(), 1u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(EntryTest, AnObjectThatWasNeverStartedAnswersBadCallsWithItsCode) {
    CHostMedia media(library);
    ASSERT_TRUE(media.IsLoaded()) << media.LoadResult();
    IMediaMM* m = media.Media();
    IConfigurationMM* c = media.Configuration();
    IDataStreamMM* untouched = reinterpret_cast<IDataStreamMM*>(this);
    IDataStreamMM* out = untouched;
    // Both entries have the accepted type, so only their number can be the reason for the refusal.
    MM_CONFIG_ENTRY twoEntries[2] = {{kConfigEntryPort, 4, {}}, {kConfigEntryPort, 5, {}}};
    MM_CONFIG_ENTRY wrongType{kWrongEntryType, 4, {}};
    // Count and pointer are set independently, so a row can make them disagree, such as one entry
    // with a null pointer or no entries with a valid one.
    const auto configure = [&](uint16_t count, MM_CONFIG_ENTRY* entries) {
        MM_CONFIGURATION config{};
        config.Count = count;
        config.Entries = entries;
        return c->SetConfiguration(config);
    };
    // Folds two checks into one result: an answer that was not cleared turns into E_FAIL, which
    // differs from the E_NOINTERFACE the rows expect.
    const auto queryUnknown = [&](IUnknown* object, const IID& iid) {
        void* answer = this; // the answer must clear it
        const HRESULT hr = object->QueryInterface(iid, &answer);
        return answer == nullptr ? hr : E_FAIL;
    };

    // The rows also fix which check comes first: OpenDataStream with a null output answers
    // kInvalidArg although the object is not started, while a valid output gets kNotStarted.
    // Refresh is no error before the start and answers S_OK.
    Run({
        {"Initialize(null)", [&] { return m->Initialize(nullptr); }, kInvalidArg, 1},
        {"Uninitialize before Initialize", [&] { return m->Uninitialize(); }, kNotStarted, 0},
        {"GetMediaInfo(null)", [&] { return m->GetMediaInfo(nullptr); }, kInvalidArg, 0},
        {"GetDeviceList(null)", [&] { return m->GetDeviceList(nullptr); }, kInvalidArg, 0},
        {"Refresh before Initialize", [&] { return m->Refresh(); }, S_OK, 0},
        {"OpenDataStream before Initialize",
         [&] { return m->OpenDataStream(kSomeDevice, 0, &out); }, kNotStarted, 0},
        {"OpenDataStream(null)", [&] { return m->OpenDataStream(kSomeDevice, 0, nullptr); },
         kInvalidArg, 0},
        {"Reserved1", [&] { return m->Reserved1(0xFFFFFFFF, 0, 7); }, E_NOTIMPL, 0},
        {"Reserved2", [&] { return m->Reserved2(1, 1); }, E_NOTIMPL, 0},
        {"CheckDevice(unknown id)", [&] { return m->CheckDevice(kSomeDevice, 0); }, kDeviceNotFound,
         0},
        {"GetConfiguration(null)", [&] { return c->GetConfiguration(nullptr); }, kInvalidArg, 0},
        {"SetConfiguration(two entries)", [&] { return configure(2, twoEntries); }, kInvalidArg, 1},
        {"SetConfiguration(entry type 1)", [&] { return configure(1, &wrongType); }, kInvalidArg,
         1},
        {"SetConfiguration(null entries)", [&] { return configure(1, nullptr); }, kInvalidArg, 1},
        {"SetConfiguration(no entries)", [&] { return configure(0, &wrongType); }, kInvalidArg, 1},
        {"QueryInterface(unknown)", [&] { return queryUnknown(m, kUnknownGuid); }, E_NOINTERFACE,
         0},
        {"QueryInterface(IDataStreamMM)", [&] { return queryUnknown(c, IID_IDataStreamMM); },
         E_NOINTERFACE, 0},
        {"QueryInterface(IMediaNotifyMM)", [&] { return queryUnknown(m, IID_IMediaNotifyMM); },
         E_NOINTERFACE, 0},
    });
    // The refused OpenDataStream calls must leave the host's pointer as it was, unlike
    // QueryInterface, which has to clear it.
    EXPECT_EQ(out, untouched);
    // A fresh store holds no choice, and the refused changes stored none.
    EXPECT_EQ(media.GetPort(), 0u);
    EXPECT_EQ(media.GetMediaInfo().started, 0u);
    EXPECT_EQ(log.All().size(), 0u);
}

TEST_F(EntryTest, ACallbackWithoutIMediaNotifyMMIsRefusedAndAProperOneTaken) {
    CHostMedia media(library);
    ASSERT_TRUE(media.IsLoaded()) << media.LoadResult();
    // The data callback is a working COM object that lacks the needed interface, so this refusal
    // differs from the one for a null pointer. It must keep no reference and leave the object
    // unstarted, which the next three checks confirm.
    EXPECT_EQ(media.Media()->Initialize(data.Unknown()), E_NOINTERFACE);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(media.GetMediaInfo().started, 0u);
    EXPECT_EQ(media.Media()->Uninitialize(), kNotStarted);

    // Without a port the started object opens nothing and lists nothing.
    ASSERT_EQ(media.Media()->Initialize(notify.Unknown()), S_OK);
    // One reference is the callback's own and the second is held by the started module. It has to
    // be gone when Uninitialize returns.
    EXPECT_EQ(notify.References(), 2u);
    EXPECT_EQ(media.GetMediaInfo().started, 1u);
    EXPECT_EQ(media.GetDeviceList().count, 0u);
    EXPECT_EQ(media.Media()->Refresh(), S_OK);
    ASSERT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_EQ(notify.References(), 1u);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(notify.OverReleases() + data.OverReleases(), 0u);
    EXPECT_EQ(log.All().size(), 0u);
    // A count of 0 shows that the start and stop left no reference to the object behind.
    EXPECT_EQ(media.Release(), 0u);
}

} // namespace
