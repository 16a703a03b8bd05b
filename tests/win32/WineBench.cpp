// The module's figures under wine: the Windows host of the tests drives VexRSMM.dll against the
// Linux vexphone, and round trips to the phone's echo service through the data stream are taken
// turn about with the same round trips on the bare phone link of the Windows build to a second
// vexphone, by the code that measures the Linux modulebench (bench/measure). Prints the time to
// detection and the table of the Linux modulebench; nothing is asserted. scripts/wine-bench.sh
// runs it beside the Linux benchmarks.
//
//   wine_module_bench.exe unpaced|paced [--quick]   (paced: the phones pace at 115200 baud)
//
// The module's phone is on COM$VEX_WINE_COM, the bare link's on COM$VEX_WINE_LINK_COM.
#include "bench/measure/LinkRuns.h"
#include "tests/win32/WinSystem.h"
#include "tests/win32/WineSetting.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDetectTimeoutMs = 60000;
constexpr uint32_t kEchoTimeoutMs = 60000;

// The host's data callback doing no more than a host that only counts would: it sets an event.
class CEchoNotify final : public CHostObject<IDataNotifyMM> {
public:
    CEchoNotify() : CHostObject(IID_IDataNotifyMM) {}
    HRESULT VEXAPI NotifyData(uint32_t /*length*/, uint8_t* /*data*/) override {
        echoed.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyClosed() override { return S_OK; }
    CEvent echoed;
};

// One message through SendData and its echo through NotifyData; microseconds, negative when
// none came.
double HostRoundTrip(IDataStreamMM* stream, CEchoNotify& notify, std::vector<uint8_t>& message) {
    notify.echoed.Reset();
    const double start = bench::NowMicros();
    if (stream->SendData(static_cast<uint32_t>(message.size()), message.data()) != S_OK ||
        !WaitForEvent(notify.echoed, kEchoTimeoutMs)) {
        return -1;
    }
    return bench::NowMicros() - start;
}

// Detects the phone, opens a stream to it and compares the module with the bare link.
bool CompareWithLink(CModuleLibrary& module, bench::CLinkRunner& link, bool paced, bool quick) {
    CHostLog log;
    CHostMediaNotify mediaNotify(log);
    CEchoNotify echoNotify;
    CHostMedia media(module);
    const double start = bench::NowMicros();
    if (!media.IsLoaded() || media.SetPort(WineSetting::PhonePort()) != S_OK ||
        media.Media()->Initialize(mediaNotify.Unknown()) != S_OK ||
        !log.WaitFor(HostCall::DeviceAdded, 1, kDetectTimeoutMs)) {
        std::fprintf(stderr, "the phone was not detected\n");
        return false;
    }
    std::printf("Initialize to NotifyDeviceAdded, port set before the start: %.0f ms\n",
                (bench::NowMicros() - start) / 1000);
    IDataStreamMM* stream = nullptr;
    bool ok = media.Media()->OpenDataStream(log.Of(HostCall::DeviceAdded).back().device.id, 0,
                                            &stream) == S_OK &&
              stream->RegisterDataCallback(echoNotify.Unknown()) == S_OK;
    ok = ok && bench::CompareLayers(
                   [&](std::vector<uint8_t>& message) { return link.RoundTrip(message); },
                   [&](std::vector<uint8_t>& message) {
                       return HostRoundTrip(stream, echoNotify, message);
                   },
                   paced, bench::LayerRunsOf(paced, quick));
    if (stream != nullptr) {
        stream->Release();
    }
    media.Media()->Uninitialize();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const bool paced = argc > 1 && std::strcmp(argv[1], "paced") == 0;
    const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
    CModuleLibrary module;
    if (!module.Load()) {
        std::fprintf(stderr, "%s\n", module.Error().c_str());
        return 1;
    }
    bench::CLinkRunner link;
    const bool ok =
        link.Open(static_cast<uint32_t>(std::stoul("0" + EnvironmentValue("VEX_WINE_LINK_COM")))) &&
        CompareWithLink(module, link, paced, quick);
    link.Close();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
