#include "tools/vexhost/HostSession.h"

#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

namespace {

// The channel of every stream the host opens.
constexpr uint32_t kStreamChannel = 0;

void ThrowIfFailed(HRESULT hr, const std::string& call) {
    if (FAILED(hr)) {
        Fail(kExitFailure, call + " failed: " + DescribeHResult(hr));
    }
}

// The device list's array and strings belong to the host once GetDeviceList returns.
std::vector<HostDevice> TakeDeviceList(MM_DEVICE_LIST& list) {
    std::vector<HostDevice> devices;
    for (uint16_t i = 0; list.Devices != nullptr && i < list.Count; ++i) {
        // Copy first, then free: CopyDevice reads the two strings that the next lines release.
        devices.push_back(CopyDevice(&list.Devices[i]));
        SysFreeString(list.Devices[i].Name);
        SysFreeString(list.Devices[i].Detail);
    }
    CoTaskMemFree(list.Devices);
    return devices;
}

} // namespace

// ---- CHostStream ----

CHostStream::CHostStream(CInterfacePtr<IDataStreamMM> stream, CInterfacePtr<CDataNotifySink> sink,
                         uint32_t number)
    : m_stream(std::move(stream)), m_sink(std::move(sink)), m_number(number) {}

HRESULT CHostStream::Register() {
    return m_stream->RegisterDataCallback(m_sink.Get());
}

// Gives E_FAIL once the stream is closed. The cast is there because SendData takes a non-const
// pointer.
HRESULT CHostStream::Send(const Bytes& message) {
    if (!m_stream) {
        return E_FAIL;
    }
    return m_stream->SendData(static_cast<uint32_t>(message.size()),
                              const_cast<uint8_t*>(message.data()));
}

// A closed stream gives an all-zero record.
MM_STREAM_INFO CHostStream::Info() {
    MM_STREAM_INFO info{};
    if (m_stream) {
        m_stream->GetStreamInfo(&info);
    }
    return info;
}

// CloseStream needs the interface, so it comes before the release. Reset empties the pointer,
// which makes a second call, such as the destructor's, do nothing.
void CHostStream::Close() {
    if (m_stream) {
        m_stream->CloseStream();
        m_stream.Reset();
    }
}

// ---- CHostSession ----

CHostSession::CHostSession(const CLoadedModule& module, CHostEventLog& log)
    : m_log(log), m_sink(new CMediaNotifySink(log)) {
    IUnknown* unknown = nullptr;
    ThrowIfFailed(module.LoadModule(&unknown), "VexLoadModule");
    // Owns the first reference until the constructor ends, also when a query below throws. The
    // session then lives on the two interfaces it asked for.
    CInterfacePtr<IUnknown> object(unknown);
    HRESULT hr = S_OK;
    m_media = QueryFor<IMediaMM>(object.Get(), IID_IMediaMM, hr);
    ThrowIfFailed(hr, "QueryInterface(IMediaMM)");
    m_configuration = QueryFor<IConfigurationMM>(object.Get(), IID_IConfigurationMM, hr);
    ThrowIfFailed(hr, "QueryInterface(IConfigurationMM)");
}

CHostSession::~CHostSession() {
    Release();
}

uint8_t CHostSession::ConfiguredPort() {
    MM_CONFIGURATION config{};
    const HRESULT hr = m_configuration->GetConfiguration(&config);
    // The port is read before the array is freed, and the error is thrown after that, so a failed
    // call does not leak the array. The first entry alone counts; an empty list gives 0.
    const uint8_t port = SUCCEEDED(hr) && config.Count >= 1 && config.Entries != nullptr
                             ? config.Entries[0].Port
                             : 0;
    CoTaskMemFree(config.Entries);
    ThrowIfFailed(hr, "GetConfiguration");
    return port;
}

HRESULT CHostSession::SetPort(uint8_t port) {
    // The entry lives on this stack frame, so the pointer in config is valid just for the length
    // of the call.
    MM_CONFIG_ENTRY entry{};
    entry.Type = kConfigEntryPort;
    entry.Port = port;
    MM_CONFIGURATION config{};
    config.Count = 1;
    config.Entries = &entry;
    return m_configuration->SetConfiguration(config);
}

void CHostSession::Initialize() {
    ThrowIfFailed(m_media->Initialize(m_sink.Get()), "Initialize");
    // Set after success only, so a failed Initialize is not followed by Uninitialize.
    m_started = true;
}

HRESULT CHostSession::Uninitialize() {
    if (!m_started) {
        return S_OK;
    }
    // Cleared before the call, so the module is asked once per start even if it reports a failure;
    // later calls, including the one in Release, return S_OK.
    m_started = false;
    return m_media->Uninitialize();
}

HostMediaInfo CHostSession::MediaInfo() {
    MM_MEDIA_INFO info{};
    ThrowIfFailed(m_media->GetMediaInfo(&info), "GetMediaInfo");
    HostMediaInfo copy;
    copy.module = info.Module;
    copy.value1 = info.Value1;
    copy.value2 = info.Value2;
    copy.name = TextOfBstr(info.Name);
    copy.started = info.Started != 0;
    // The name belongs to the host after the call and is freed once copied.
    SysFreeString(info.Name);
    return copy;
}

std::vector<HostDevice> CHostSession::Devices() {
    MM_DEVICE_LIST list{};
    const HRESULT hr = m_media->GetDeviceList(&list);
    std::vector<HostDevice> devices =
        SUCCEEDED(hr) ? TakeDeviceList(list) : std::vector<HostDevice>();
    ThrowIfFailed(hr, "GetDeviceList");
    return devices;
}

std::optional<HostDevice> CHostSession::WaitForDevice(size_t from, uint32_t timeoutMs,
                                                      const CStopRequest& stop) {
    // A device found before Initialize returned is listed but was not announced.
    const std::vector<HostDevice> listed = Devices();
    // The first listed device wins without any waiting. If none is listed, the log is searched
    // from the given position, so a caller that noted it before Initialize also catches a device
    // announced between the listing and the wait.
    if (!listed.empty()) {
        return listed.front();
    }
    const std::optional<HostEvent> added =
        m_log.WaitFor(IsHostEvent(HostEventKind::DeviceAdded), from, timeoutMs, stop);
    return added ? std::optional<HostDevice>(added->device) : std::nullopt;
}

std::unique_ptr<CHostStream> CHostSession::OpenStream(uint16_t deviceId) {
    CInterfacePtr<IDataStreamMM> stream;
    ThrowIfFailed(m_media->OpenDataStream(deviceId, kStreamChannel,
                                          reinterpret_cast<IDataStreamMM**>(stream.Out())),
                  "OpenDataStream");
    // Numbers start at 1 and tell streams on the same device apart. A number is used up even when
    // the registration below fails.
    const uint32_t number = m_nextStream++;
    CInterfacePtr<CDataNotifySink> sink(new CDataNotifySink(m_log, number, deviceId));
    auto opened = std::make_unique<CHostStream>(std::move(stream), std::move(sink), number);
    // A stream whose callback cannot be registered is closed and released on the way out.
    ThrowIfFailed(opened->Register(), "RegisterDataCallback");
    return opened;
}

bool CHostSession::Release() {
    // Stop first, then drop the configuration interface, so that the count reported by the last
    // Reset can no longer include it. Zero there means nobody else holds the media object. A
    // second call finds m_media empty and returns false.
    Uninitialize();
    m_configuration.Reset();
    return m_media && m_media.Reset() == 0;
}
