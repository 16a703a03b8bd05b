// Bad arguments and wrong states on every method of a running module with its phone listed:
// each call answers with its code, writes the log entries the failure convention names, and
// changes nothing the host can see.
#include "BadCallTable.h"
#include "E2eFixture.h"

namespace {

// Runs a table of refused calls against one started media object and one open stream, then looks
// for any trace they left. Connect brings up the phone, the module and the stream but registers no
// data callback, because the table needs that state first. The rows share the stream and run in
// order: one of them registers the callback, and the rows after it depend on that. The closing
// checks compare reference counts, notices, the port and a real echo with what an undisturbed
// session would show.
constexpr uint32_t kPort = 3;
const std::string kIdentity = "E2E Checked Phone";
// Must differ from the id of the listed phone, or the two rows that expect kDeviceNotFound would
// reach a real device.
constexpr uint16_t kUnknownDevice = 0x2FFF;
constexpr uint32_t kWrongEntryType = 1;
// {0E2E0E2E-1111-2222-3333-444455556666}, an interface nobody has.
constexpr IID kUnknownIid = {
    0x0E2E0E2E, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class RunningBadInputTest : public E2eTest {
protected:
    void Connect() {
        phone = StartPhone(kPort, kIdentity);
        ASSERT_NE(phone, nullptr);
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        // Opened without a data callback, so that the first SendData row can get kNoDataCallback.
        ASSERT_EQ(stream.Open(media->Media(), device.id, 0), S_OK);
    }

    void Run(const std::vector<BadCall>& calls) { ExpectBadCalls(calls, logWatch); }

    // Count and entries are passed separately so that a row can make them disagree, as with a
    // count of 1 and null entries.
    HRESULT Configure(uint16_t count, MM_CONFIG_ENTRY* entries) {
        MM_CONFIGURATION config{};
        config.Count = count;
        config.Entries = entries;
        return media->Configuration()->SetConfiguration(config);
    }

    // Folds two checks into one result: if the pointer is still set after the call, the answer
    // becomes E_FAIL, which matches no row, so a right code with an uncleared pointer still fails.
    HRESULT QueryUnknown(IUnknown* object, const IID& iid) {
        void* out = this; // the answer must clear it
        const HRESULT hr = object->QueryInterface(iid, &out);
        return out == nullptr ? hr : E_FAIL;
    }

    // QueryInterface with a null identifier, called through the table as a C host calls it:
    // the C++ declaration takes the identifier by reference and cannot express null.
    HRESULT QueryNullIdentifier(IUnknown* object) {
        using Query = HRESULT(VEXAPI*)(IUnknown*, const IID*, void**);
        // A COM object starts with the pointer to its method table, and QueryInterface is slot 0
        // of IUnknown. The object is passed explicitly as the first argument, so the signature
        // must keep the VEXAPI calling convention.
        const auto query =
            reinterpret_cast<Query>((*reinterpret_cast<void* const* const*>(object))[0]);
        void* out = this; // the answer must clear it
        const HRESULT hr = query(object, nullptr, &out);
        return out == nullptr ? hr : E_FAIL;
    }

    CPhoneProcess* phone = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    // Bound while the fixture is constructed, after the base class that supplies NewStream; it has
    // no open stream until Connect opens it.
    CHostStream& stream = NewStream();
    CHostLogWatch logWatch;
};

TEST_F(RunningBadInputTest, EveryMethodAnswersBadCallsWithItsCode) {
    Connect();
    IMediaMM* m = media->Media();
    // A marker address that is only compared, never called through: a refused OpenDataStream must
    // leave the caller's pointer as it was, whereas QueryInterface must clear it.
    IDataStreamMM* untouched = reinterpret_cast<IDataStreamMM*>(this);
    IDataStreamMM* out = untouched;
    // Ports 4 and 5 both differ from kPort, so an entry applied in spite of the refusal would show
    // up in GetPort at the end.
    MM_CONFIG_ENTRY twoEntries[2] = {{kConfigEntryPort, 4, {}}, {kConfigEntryPort, 5, {}}};
    MM_CONFIG_ENTRY wrongType{kWrongEntryType, 4, {}};
    uint8_t bytes[8] = {kLinkStart, 0, 0x10, kEchoType, 0, 2, 1, 2};
    IDataStreamMM* s = stream.Get();

    // Row order matters. SendData is tried before registration, and the refused registrations must
    // leave the stream free for the one that expects S_OK. The zero-length and null SendData rows
    // come after it, so only their arguments can be at fault. Initialize(null) on a started object
    // expects kInvalidArg, so the argument is judged before the state.
    Run({
        {"Initialize again", [&] { return m->Initialize(notify.Unknown()); }, kAlreadyStarted, 0},
        {"Initialize(null)", [&] { return m->Initialize(nullptr); }, kInvalidArg, 1},
        {"OpenDataStream(unknown id)", [&] { return m->OpenDataStream(kUnknownDevice, 0, &out); },
         kDeviceNotFound, 0},
        {"OpenDataStream(null)", [&] { return m->OpenDataStream(device.id, 0, nullptr); },
         kInvalidArg, 0},
        {"CheckDevice(unknown id)", [&] { return m->CheckDevice(kUnknownDevice, 1); },
         kDeviceNotFound, 0},
        {"Reserved1", [&] { return m->Reserved1(1, 2, 3); }, E_NOTIMPL, 0},
        {"Reserved2", [&] { return m->Reserved2(0, 0); }, E_NOTIMPL, 0},
        {"GetMediaInfo(null)", [&] { return m->GetMediaInfo(nullptr); }, kInvalidArg, 0},
        {"GetDeviceList(null)", [&] { return m->GetDeviceList(nullptr); }, kInvalidArg, 0},
        {"GetConfiguration(null)",
         [&] { return media->Configuration()->GetConfiguration(nullptr); }, kInvalidArg, 0},
        {"SetConfiguration(two entries)", [&] { return Configure(2, twoEntries); }, kInvalidArg, 1},
        {"SetConfiguration(entry type 1)", [&] { return Configure(1, &wrongType); }, kInvalidArg,
         1},
        {"SetConfiguration(null entries)", [&] { return Configure(1, nullptr); }, kInvalidArg, 1},
        {"SendData before RegisterDataCallback", [&] { return s->SendData(sizeof bytes, bytes); },
         kNoDataCallback, 1},
        {"RegisterDataCallback(null)", [&] { return s->RegisterDataCallback(nullptr); },
         kInvalidArg, 1},
        {"RegisterDataCallback(no IDataNotifyMM)",
         [&] { return s->RegisterDataCallback(notify.Unknown()); }, E_NOINTERFACE, 0},
        {"RegisterDataCallback", [&] { return s->RegisterDataCallback(data.Unknown()); }, S_OK, 0},
        {"RegisterDataCallback again", [&] { return s->RegisterDataCallback(otherData.Unknown()); },
         kDataCallbackSet, 1},
        {"SendData(length 0)", [&] { return s->SendData(0, bytes); }, kInvalidArg, 1},
        {"SendData(null)", [&] { return s->SendData(sizeof bytes, nullptr); }, kInvalidArg, 1},
        {"GetStreamInfo(null)", [&] { return s->GetStreamInfo(nullptr); }, kInvalidArg, 0},
        {"media QueryInterface(unknown)", [&] { return QueryUnknown(m, kUnknownIid); },
         E_NOINTERFACE, 0},
        {"media QueryInterface(IDataStreamMM)",
         [&] { return QueryUnknown(media->Configuration(), IID_IDataStreamMM); }, E_NOINTERFACE, 0},
        {"media QueryInterface(IMediaNotifyMM)",
         [&] { return QueryUnknown(m, IID_IMediaNotifyMM); }, E_NOINTERFACE, 0},
        {"stream QueryInterface(IMediaMM)", [&] { return QueryUnknown(s, IID_IMediaMM); },
         E_NOINTERFACE, 0},
        {"stream QueryInterface(IDataNotifyMM)", [&] { return QueryUnknown(s, IID_IDataNotifyMM); },
         E_NOINTERFACE, 0},
        {"media QueryInterface(null identifier)", [&] { return QueryNullIdentifier(m); },
         kInvalidArg, 0},
        {"configuration QueryInterface(null identifier)",
         [&] { return QueryNullIdentifier(media->Configuration()); }, kInvalidArg, 0},
        {"stream QueryInterface(null identifier)", [&] { return QueryNullIdentifier(s); },
         kInvalidArg, 0},
    });

    // Nothing of it changed what the host sees: the first callbacks stay, no device went,
    // the port is the same, and the stream carries messages.
    EXPECT_EQ(out, untouched);
    // One reference is the host's own and one the running module's; a third would mean that the
    // repeated Initialize or the refused registration of this object kept one.
    EXPECT_EQ(notify.References(), 2u);
    EXPECT_EQ(otherData.References(), 1u);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 0u);
    EXPECT_EQ(log.Count(HostCall::Closed), 0u);
    EXPECT_EQ(media->GetDeviceList().count, 1u);
    EXPECT_EQ(media->GetPort(), kPort);
    EXPECT_EQ(media->Media()->CheckDevice(device.id, 0), S_OK);
    // Works only because the table registered data successfully, and shows that the later refused
    // registration did not displace it.
    EXPECT_TRUE(Echo(stream, data, 33));
}

} // namespace
