// One class of the soak: a phone simulator with the class's faults on a pseudo-terminal, the
// module loaded as a host loads it with one data stream to the phone, a sender each way and a
// scheduler of hang-ups, the books of both directions, the two sides' own link counts held
// against each other, and the summary with its checks.
#pragma once

#include "bench/soak/DirectionLedger.h"
#include "bench/soak/PhoneWire.h"
#include "bench/soak/ProcessGauge.h"
#include "bench/soak/ReportPipe.h"
#include "bench/soak/SoakOptions.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "support/ModuleHost.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace soak {

// The host's data callback: every message goes straight to the books, nothing is kept.
class CSoakSink final : public CHostObject<IDataNotifyMM> {
public:
    CSoakSink(CDirectionLedger& ledger, CPhoneWire& wire, CPhoneWire::Clock clock);
    ~CSoakSink() = default;

    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override;
    HRESULT VEXAPI NotifyClosed() override;

    size_t Closed() const { return m_closed; }
    size_t BadHeaders() const { return m_badHeaders; }

private:
    CDirectionLedger& m_ledger;
    CPhoneWire& m_wire;
    const CPhoneWire::Clock m_clock;
    std::atomic<size_t> m_closed{0};
    std::atomic<size_t> m_badHeaders{0};
};

class CSoakRun {
public:
    CSoakRun(const SoakOptions& options, FaultClass faultClass);
    CSoakRun(const CSoakRun&) = delete;
    CSoakRun& operator=(const CSoakRun&) = delete;
    ~CSoakRun();

    // Runs the class and prints its summary; true when every check holds.
    bool Run();

private:
    struct Readings {
        GaugeReading before; // before Initialize
        GaugeReading start;  // after the warm-up, all threads running
        GaugeReading end;    // after the last message
        GaugeReading after;  // after Uninitialize and the releases
        GaugeReading peak;
    };

    bool SetUp();
    bool StartPhone();
    bool StartModule();
    void StartWorkers();
    void Monitor();
    void StopWorkers();
    void Settle();
    void StopWhileSending();
    void TearDown();

    void HostSender();
    void PhoneSender();
    void HangupScheduler();
    void TriggerHangup(uint32_t delayMs);
    void SendPhoneCommand(const std::string& line);

    uint32_t Warmup() const;
    bool PassWarmup(uint32_t sequence);
    bool LinkUp() const;
    bool WaitLinkUp(uint32_t timeoutMs);
    bool WaitLinkDown(uint32_t timeoutMs);
    bool WaitPhoneReady();
    double NowMs() const;
    void Fail(const std::string& what);
    bool Aborted() const { return m_abort; }

    void PrintSummary(const LedgerTotals& toPhone, const LedgerTotals& toHost,
                      const WireCounts& wire) const;
    void PrintResources() const;
    void PrintVerdict(const LedgerTotals& toPhone, const LedgerTotals& toHost) const;
    void PrintFailures() const VEX_EXCLUDES(m_failureLock);
    bool HasFailures() const VEX_EXCLUDES(m_failureLock);
    void Check(const LedgerTotals& toPhone, const LedgerTotals& toHost, const WireCounts& wire);
    void CheckDirection(const LedgerTotals& totals, Direction direction);
    void CheckResources();

    const SoakOptions m_options;
    const FaultClass m_class;
    const uint32_t m_runId;
    const std::chrono::steady_clock::time_point m_start;
    std::set<uint32_t> m_hangupPoints; // host-side sequence numbers that set off a hang-up

    CDirectionLedger m_toPhone;
    CDirectionLedger m_toHost;
    CPhoneWire m_wire;
    CProcessGauge m_gauge;
    Readings m_readings;

    // Declared in the order of their lives: the store and the phone before the module, the
    // callbacks before the objects that call them, the stream released first.
    CTempStore m_store{StoreLog::InTheStore};
    CReportPipe m_report;
    CPhoneProcess m_phone;
    CMutex m_commandLock; // one command line at a time reaches the phone
    CModuleLibrary m_library;
    CHostLog m_log;
    CHostMediaNotify m_notify{m_log};
    CSoakSink m_sink;
    std::unique_ptr<CHostMedia> m_media;
    CHostStream m_stream;

    // The workers, started by StartWorkers and joined by StopWorkers.
    CThread m_hostSender;
    CThread m_phoneSender;
    CThread m_scheduler;
    std::atomic<uint32_t> m_hostDone{0};
    std::atomic<uint32_t> m_phoneDone{0};
    std::atomic<bool> m_abort{false};
    CEvent m_baselineTaken; // the start readings are taken: the senders go on

    CMutex m_triggerLock; // guards the trigger hand-over to the scheduler
    std::condition_variable m_triggered;
    // Hang-up delays waiting for the scheduler.
    std::vector<uint32_t> m_triggers VEX_GUARDED_BY(m_triggerLock);
    bool m_stopping VEX_GUARDED_BY(m_triggerLock) = false;
    std::atomic<uint32_t> m_hangupsIssued{0};

    std::map<HRESULT, size_t> m_sendResults; // written by the host sender only
    std::mutex m_stopLock;                   // guards m_stopResults
    std::map<HRESULT, size_t> m_stopResults;
    double m_stopMs = 0; // how long Uninitialize took behind the last senders
    size_t m_closedBeforeStop = 0;
    size_t m_devicesAdded = 0;
    double m_elapsedMs = 0;

    mutable CMutex m_failureLock; // guards m_failures
    std::vector<std::string> m_failures VEX_GUARDED_BY(m_failureLock);
};

} // namespace soak
