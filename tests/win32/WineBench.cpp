// The module's figures under wine: the Windows host of the tests drives VexRSMM.dll against the
// Linux vexphone and times echoes of whole messages through the data stream. Prints one line per
// body size; nothing is asserted. scripts/wine-bench.sh runs it beside the Linux benchmarks.
//
//   wine_module_bench.exe [paced]   (paced: the phone paces its line at 115200 baud)
#include "tests/win32/WinSystem.h"
#include "tests/win32/WineHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kDetectTimeoutMs = 60000;
constexpr uint32_t kEchoTimeoutMs = 60000;
constexpr uint8_t kEchoType = 0x40;
constexpr size_t kLinkHeaderBytes = 6;
constexpr size_t kFragmentBytes = 120;
// The payload a stop-and-wait link carries at 115200 baud with the phone's answers.
constexpr double kStopAndWaitLimit = 9874.0;
constexpr size_t kBodySizes[] = {0, 120, 1000, 30000};

size_t FragmentsOf(size_t body) {
    return std::max<size_t>(1, (body + kLinkHeaderBytes + kFragmentBytes - 1) / kFragmentBytes);
}

// Sends the message and waits for its echo; the time in seconds, negative when none came.
double EchoSeconds(IDataStreamMM* stream, CNotificationLog& log, const Bytes& body) {
    const size_t before = log.Count(Call::Data);
    Bytes message = LinkMessage(kEchoType, body);
    const auto start = std::chrono::steady_clock::now();
    if (stream->SendData(static_cast<uint32_t>(message.size()), message.data()) != S_OK ||
        !log.WaitFor(Call::Data, before + 1, kEchoTimeoutMs)) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Measure(IDataStreamMM* stream, CNotificationLog& log, bool paced) {
    for (size_t body : kBodySizes) {
        const size_t rounds = paced ? (body > 1000 ? 2 : 5) : (body > 1000 ? 10 : 50);
        std::vector<double> times;
        for (size_t i = 0; i < rounds; ++i) {
            const double seconds = EchoSeconds(stream, log, CountingBody(body, 0));
            if (seconds < 0) {
                std::printf("body %zu: no echo\n", body);
                return;
            }
            times.push_back(seconds);
        }
        const double median = Median(times);
        // The echo carries the body once each way.
        const double payload = 2.0 * static_cast<double>(body) / median;
        std::printf("%-8s body %6zu B: median echo %9.3f ms, %8.1f us per fragment each way, "
                    "payload %9.0f B/s",
                    paced ? "paced" : "unpaced", body, median * 1e3,
                    median * 1e6 / (2.0 * static_cast<double>(FragmentsOf(body))), payload);
        if (paced) {
            std::printf(", ratio to %.0f B/s %.3f", kStopAndWaitLimit, payload / kStopAndWaitLimit);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool paced = argc > 1 && std::strcmp(argv[1], "paced") == 0;
    CWinModule module;
    if (!module.Load()) {
        std::printf("%s\n", module.Error().c_str());
        return 1;
    }
    CNotificationLog log;
    CMediaNotify mediaNotify(log);
    CDataNotify dataNotify(log);
    int result = 1;
    {
        CMedia media(module);
        const auto start = std::chrono::steady_clock::now();
        if (!media.IsLoaded() || media.SetPort(WineSetting::PhonePort()) != S_OK ||
            media->Initialize(mediaNotify.Unknown()) != S_OK ||
            !log.WaitFor(Call::DeviceAdded, 1, kDetectTimeoutMs)) {
            std::printf("the phone was not detected\n");
            return 1;
        }
        std::printf(
            "Initialize to NotifyDeviceAdded: %.0f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        IDataStreamMM* stream = nullptr;
        if (media->OpenDataStream(log.Of(Call::DeviceAdded).back().deviceId, 0, &stream) == S_OK &&
            stream->RegisterDataCallback(dataNotify.Unknown()) == S_OK) {
            Measure(stream, log, paced);
            result = 0;
        }
        if (stream != nullptr) {
            stream->Release();
        }
        media->Uninitialize();
    }
    return result;
}
