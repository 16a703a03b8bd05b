// vexphone: plays a phone on the far end of a serial line. See PhoneUsage for the options.
#include "platform/SystemFailure.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/StopSignals.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexphone/Phone.h"
#include "tools/vexphone/PhoneOptions.h"

#include <memory>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message, int code) {
    WriteAll(kStandardError, "vexphone: " + TerminalLines(message) + "\n");
    return code;
}

std::unique_ptr<CReport> OpenReport(const std::string& path, SystemFailure& failure) {
    if (path.empty()) {
        return std::make_unique<CReport>(-1, false);
    }
    if (path == "-") {
        return std::make_unique<CReport>(kStandardOutput, false);
    }
    const int fd = OpenOutputFile(path, &failure);
    return fd < 0 ? nullptr : std::make_unique<CReport>(fd, true);
}

} // namespace

int main(int argc, char** argv) {
    PhoneOptions options;
    std::string error;
    switch (ParsePhoneArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseResult::Help:
        WriteAll(kStandardOutput, PhoneUsage());
        return kExitOk;
    case ParseResult::Version:
        WriteAll(kStandardOutput, std::string("vexphone ") + VEX_VERSION + "\n");
        return kExitOk;
    case ParseResult::Error:
        return Fail(error + "\nTry 'vexphone --help'.", kExitUsage);
    case ParseResult::Run:
        break;
    }
    SystemFailure reportFailure;
    const std::unique_ptr<CReport> report = OpenReport(options.reportPath, reportFailure);
    if (!report) {
        return Fail("cannot write the report " + options.reportPath + ": " +
                        FailureText(reportFailure),
                    kExitFailure);
    }
    CWakePipe stop;
    if (!NotifyOnStopSignals(stop)) {
        return Fail("cannot take the stop signals", kExitFailure);
    }
    CPhone phone(options, *report, kStandardOutput);
    if (!phone.Start(error) || !phone.Run(kStandardInput, stop.ReadFd(), error)) {
        return Fail(error, kExitFailure);
    }
    return kExitOk;
}
