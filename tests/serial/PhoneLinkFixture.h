// The phone link against the phone simulator: vexphone runs as its own process on the master
// side of a real pseudo-terminal, mapped to a COM number in a temporary store.
#pragma once

#include "CompressedClock.h"
#include "platform/CComBSTR.h"
#include "platform/Event.h"
#include "platform/SerialDevice.h"
#include "platform/posix/ModemLineSource.h"
#include "serial/CRS232Impl.h"
#include "support/HexText.h"
#include "support/LinkMessages.h"
#include "support/LogCapture.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPhonePort = 3;
// Long enough for a mode switch with its fixed pauses and a retry of three seconds, with room
// for a loaded machine.
constexpr uint32_t kEventTimeoutMs = 20000;

// Both listeners of a phone link; every report is recorded in the order it came.
class CRecordingListeners {
public:
    struct Report {
        std::string what; // "identified", "media-lost", "connection-lost", "message"
        std::string text;
        Bytes message;
    };

    class Media : public CStateListener {
    public:
        explicit Media(CRecordingListeners& owner) : m_owner(owner) {}
        int32_t OnIdentified(BSTR text) override {
            CComBSTR copy;
            copy.Attach(CopyBstr(text));
            m_owner.Add({"identified", copy.ToUtf8(), {}});
            return 0;
        }
        int32_t OnLinkLost() override {
            m_owner.Add({"media-lost", "", {}});
            return 0;
        }

    private:
        CRecordingListeners& m_owner;
    };

    class Connection : public CStateListener, public CDataListener {
    public:
        explicit Connection(CRecordingListeners& owner) : m_owner(owner) {}
        int32_t OnLinkLost() override {
            m_owner.Add({"connection-lost", "", {}});
            return 0;
        }
        int32_t OnMessage(uint32_t length, const uint8_t* data) override {
            m_owner.Add({"message", "", Bytes(data, data + length)});
            return 0;
        }

    private:
        CRecordingListeners& m_owner;
    };

    Media media{*this};
    Connection connection{*this};

    void Add(Report report) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(std::move(report));
        m_changed.notify_all();
    }

    // Waits until count reports of the kind have come; false on time-out.
    bool WaitFor(const std::string& what, size_t count = 1, uint32_t timeoutMs = kEventTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return CountLocked(what) >= count; });
    }

    std::vector<Report> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    std::vector<Report> Of(const std::string& what) {
        std::vector<Report> matching;
        for (const Report& report : All()) {
            if (report.what == what) {
                matching.push_back(report);
            }
        }
        return matching;
    }

private:
    size_t CountLocked(const std::string& what) const {
        size_t count = 0;
        for (const Report& report : m_reports) {
            count += report.what == what ? 1 : 0;
        }
        return count;
    }

    std::mutex m_mutex; // guards m_reports
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// A phone link whose modem lines a test can play (only for what a pseudo-terminal cannot show),
// and which counts the messages the frame link queues, so a test can wait for one.
class CTestPhoneLink : public CRS232Impl {
public:
    explicit CTestPhoneLink(CLinkTimebase& timebase) : CRS232Impl(timebase) {}
    using CComPortImpl::SetModemLineSource;

    size_t QueuedCount() {
        std::lock_guard<std::mutex> lock(m_queuedMutex);
        return m_queued;
    }
    bool WaitForQueued(size_t count, uint32_t timeoutMs = kEventTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_queuedMutex);
        return m_queuedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_queued >= count; });
    }

protected:
    int32_t DeliverMessage(std::vector<uint8_t>& message) override {
        const int32_t result = CRS232Impl::DeliverMessage(message);
        std::lock_guard<std::mutex> lock(m_queuedMutex);
        ++m_queued;
        m_queuedChanged.notify_all();
        return result;
    }

private:
    std::mutex m_queuedMutex; // guards m_queued
    std::condition_variable m_queuedChanged;
    size_t m_queued = 0;
};

// CTS as a test sets it. A pseudo-terminal has no modem lines of its own.
class CPlayedCts : public CModemLineSource {
public:
    std::atomic<bool> cts{false};
    bool ReadCts(int /*fd*/, bool& value) override {
        value = cts;
        return true;
    }
    bool RaiseDtrRts(int /*fd*/) override { return true; }
};

class PhoneLinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        link.CloseLink();
        phone.Stop();
        if (HasFailure()) {
            for (const PhoneEvent& event :
                 phone.EventsMatching([](const PhoneEvent&) { return true; })) {
                std::printf("phone: %s\n", event.Line().substr(0, 300).c_str());
            }
        }
    }

    // Starts vexphone on COM kPhonePort with the extra options and waits for its line.
    void StartPhone(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--com", std::to_string(kPhonePort)};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(phone.Start(args, {"VEX_HOME=" + store.Path()}));
        ASSERT_FALSE(phone.WaitForReady().empty()) << phone.ErrorOutput();
    }

    void Attach() {
        link.SetMediaListener(&listeners.media);
        link.SetConnectionListeners(&listeners.connection, &listeners.connection);
    }

    // Phone started, link opened, phone identified.
    void Connect(const std::vector<std::string>& options = {}) {
        StartPhone(options);
        Attach();
        ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
        ASSERT_TRUE(listeners.WaitFor("identified")) << phone.ErrorOutput();
    }

    // Messages the phone sends while the link still waits for the identity reply are the
    // link's own: it takes every queued message in that window. A marker message that reaches
    // the listener shows that the window has passed; it is sent again until one arrives.
    // Returns the number of markers the listener received.
    size_t WaitPastTheIdentityWindow() {
        constexpr uint8_t kMarkerType = 0x4F;
        constexpr uint32_t kMarkerWaitMs = 2000;
        constexpr int kMarkerTries = 10;
        for (int tries = 0; tries < kMarkerTries; ++tries) {
            phone.SendCommand("send " + HexText(LinkMessage(kMarkerType, {0x00})));
            if (listeners.WaitFor("message", 1, kMarkerWaitMs)) {
                break;
            }
        }
        const size_t markers = listeners.Of("message").size();
        EXPECT_GT(markers, 0u) << "no marker message reached the listener";
        return markers;
    }

    // Frames of one kind and direction in the phone's report.
    std::vector<PhoneEvent> Frames(const std::string& dir, const std::string& kind) {
        return phone.EventsMatching([&](const PhoneEvent& e) {
            return e.Is("event", "frame") && e.Is("dir", dir) && e.Is("kind", kind);
        });
    }

    std::optional<PhoneEvent> WaitForMessageIn(uint8_t type, uint32_t timeoutMs = kEventTimeoutMs) {
        return phone.WaitForEvent(
            [type](const PhoneEvent& e) {
                return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", type);
            },
            timeoutMs);
    }

    CTempStore store;
    CPhoneProcess phone;
    CRecordingListeners listeners;
    // Declared before the link, which reads them while its port is open. The link runs on the
    // compressed clock unless a test switches it off before it opens the link.
    CPlayedCts playedCts;
    CCompressedClock clock;
    CTestPhoneLink link{clock};
};
