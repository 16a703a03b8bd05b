// The whole module as a host sees it: loaded with dlopen, driven through its interfaces, with
// vexphone playing the phone on real pseudo-terminals mapped to COM numbers of a temporary store.
#pragma once

#include "support/HexText.h"
#include "support/HostLogWatch.h"
#include "support/LinkMessages.h"
#include "support/ModuleHost.h"
#include "support/PhoneProcess.h"
#include "support/ProcessThreads.h"
#include "support/TempStore.h"
#include "support/VexResults.h"
#include "vexrsmm/VexErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A detection takes the 0.5 s before the first open, the 0.4 s before the link thread and about
// 1.5 s of mode switch; a return after a lost line adds the engine's 5 s retry. The time-outs
// leave room for a loaded machine.
constexpr uint32_t kDetectTimeoutMs = 30000;
constexpr uint32_t kReturnTimeoutMs = 45000;
constexpr uint32_t kReplyTimeoutMs = 20000;

constexpr uint16_t kFirstDeviceId = 0x2001;
constexpr uint32_t kDeviceAddedValue = 1;
// A message type the phone echoes.
constexpr uint8_t kEchoType = 0x40;
constexpr size_t kLargestBody = 30600;

// The vexphone command that makes the phone send a message of its own.
inline std::string SendCommand(uint8_t type, const HostBytes& body) {
    return "send " + HexText(LinkMessage(type, body));
}

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library.Load()) << library.Error(); }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("host notifications:\n%s", log.Describe().c_str());
        }
        streams.clear();
        medias.clear();
        for (size_t i = 0; i < phones.size(); ++i) {
            phones[i]->Stop();
            if (HasFailure()) {
                DumpPhone(i);
            }
        }
        phones.clear();
    }

    // Starts vexphone on the COM number with the identity and extra options and waits for its
    // line; null when it does not come up.
    CPhoneProcess* StartPhone(uint32_t com, const std::string& identity,
                              const std::vector<std::string>& options = {}) {
        auto phone = std::make_unique<CPhoneProcess>();
        std::vector<std::string> args = {"--com", std::to_string(com), "--identity", identity};
        args.insert(args.end(), options.begin(), options.end());
        if (!phone->Start(args, {"VEX_HOME=" + store.Path()}) || phone->WaitForReady().empty()) {
            ADD_FAILURE() << "vexphone on COM" << com << ": " << phone->ErrorOutput();
            return nullptr;
        }
        phones.push_back(std::move(phone));
        return phones.back().get();
    }

    // A new media object from VexLoadModule, held by the fixture.
    CHostMedia& NewMedia() {
        medias.push_back(std::make_unique<CHostMedia>(library));
        return *medias.back();
    }

    // A further data callback, kept as long as the fixture.
    CHostDataNotify& NewDataCallback() {
        moreData.push_back(std::make_unique<CHostDataNotify>(log));
        return *moreData.back();
    }

    CHostStream& NewStream() {
        streams.push_back(std::make_unique<CHostStream>());
        return *streams.back();
    }

    // Chooses the port while the media object is stopped, so the start opens it after 0.5 s,
    // then starts the media object with the callback.
    ::testing::AssertionResult StartOn(CHostMedia& media, uint32_t com,
                                       CHostMediaNotify& callback) {
        if (!media.IsLoaded()) {
            return ::testing::AssertionFailure() << "no media object: " << media.LoadResult();
        }
        const HRESULT set = media.SetPort(com);
        if (set != S_OK) {
            return ::testing::AssertionFailure() << "SetConfiguration: " << set;
        }
        const HRESULT started = media.Media()->Initialize(callback.Unknown());
        if (started != S_OK) {
            return ::testing::AssertionFailure() << "Initialize: " << started;
        }
        return ::testing::AssertionSuccess();
    }

    // Waits for the count-th NotifyDeviceAdded to the callback and returns its device.
    ::testing::AssertionResult WaitForDevice(CHostMediaNotify& callback, DeviceSnapshot& device,
                                             size_t count = 1,
                                             uint32_t timeoutMs = kDetectTimeoutMs) {
        if (!log.WaitFor(HostCall::DeviceAdded, count, timeoutMs, &callback)) {
            return ::testing::AssertionFailure() << "no NotifyDeviceAdded #" << count;
        }
        device = log.Of(HostCall::DeviceAdded, &callback).at(count - 1).device;
        return ::testing::AssertionSuccess();
    }

    // Opens a stream on the device and registers the data callback on it.
    ::testing::AssertionResult OpenRegistered(CHostStream& stream, CHostMedia& media,
                                              uint16_t deviceId, CHostDataNotify& callback,
                                              uint32_t channel = 0) {
        const HRESULT opened = stream.Open(media.Media(), deviceId, channel);
        if (opened != S_OK || !stream) {
            return ::testing::AssertionFailure() << "OpenDataStream: " << opened;
        }
        const HRESULT registered = stream->RegisterDataCallback(callback.Unknown());
        if (registered != S_OK) {
            return ::testing::AssertionFailure() << "RegisterDataCallback: " << registered;
        }
        return ::testing::AssertionSuccess();
    }

    // Sends an echo message with a body of the size and waits for its echo at the callback.
    ::testing::AssertionResult Echo(CHostStream& stream, CHostDataNotify& callback,
                                    size_t bodyBytes, uint8_t seed = 0) {
        const size_t before = log.Count(HostCall::Data, &callback);
        const HostBytes body = CountingBody(bodyBytes, seed);
        const HRESULT sent = stream.Send(LinkMessage(kEchoType, body));
        if (sent != S_OK) {
            return ::testing::AssertionFailure() << "SendData of " << bodyBytes << ": " << sent;
        }
        if (!log.WaitFor(HostCall::Data, before + 1, kReplyTimeoutMs, &callback)) {
            return ::testing::AssertionFailure() << "no echo of " << bodyBytes << " bytes";
        }
        const auto received = log.Of(HostCall::Data, &callback);
        const HostBytes& echo = received.at(before).data;
        if (echo.size() < kLinkHeaderBytes || echo[0] != kLinkStart || echo[3] != kEchoType ||
            BodyOf(echo) != body) {
            const bool repeat =
                std::any_of(received.begin(), received.begin() + before,
                            [&](const HostNotification& earlier) { return earlier.data == echo; });
            return ::testing::AssertionFailure()
                   << "the echo of " << bodyBytes << " bytes differs: " << echo.size()
                   << " bytes came" << (repeat ? ", a second delivery of an earlier message" : "");
        }
        return ::testing::AssertionSuccess();
    }

    // Phone events of one kind and direction, for checks of the wire.
    static std::vector<PhoneEvent> PhoneEvents(const CPhoneProcess& phone, const std::string& event,
                                               const std::string& dir = "") {
        return phone.EventsMatching([&](const PhoneEvent& e) {
            return e.Is("event", event) && (dir.empty() || e.Is("dir", dir));
        });
    }

    void DumpPhone(size_t i) {
        const auto events = phones[i]->EventsMatching([](const PhoneEvent&) { return true; });
        const size_t first = events.size() > 80 ? events.size() - 80 : 0;
        std::printf("phone %zu (last %zu of %zu events):\n", i, events.size() - first,
                    events.size());
        for (size_t e = first; e < events.size(); ++e) {
            std::printf("  %s\n", events[e].Line().substr(0, 240).c_str());
        }
    }

    // Declared in the order of their lives: the store before the module is loaded, the
    // callbacks before the objects that call them, the streams released first.
    CTempStore store;
    CModuleLibrary library;
    CHostLog log;
    CHostMediaNotify notify{log};
    CHostMediaNotify otherNotify{log};
    CHostDataNotify data{log};
    CHostDataNotify otherData{log};
    std::vector<std::unique_ptr<CHostDataNotify>> moreData;
    std::vector<std::unique_ptr<CPhoneProcess>> phones;
    std::vector<std::unique_ptr<CHostMedia>> medias;
    std::vector<std::unique_ptr<CHostStream>> streams;
};
