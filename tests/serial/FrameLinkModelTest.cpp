// The sending side held against a plain model of its steps. Each seeded case runs rounds of
// requests (messages of random sizes and link resets) from several threads that queue up at
// once, against a scripted phone that answers each data frame at random (acknowledgements,
// refusals, wrong and stale answers, duplicates, silence, late answers) on a line that may be
// closed for any write. The model, written here single-threaded and step by step, says what
// the wire and each call's result must be; a case that differs prints its seed.
#include "serial/FrameLinkFixture.h"

#include "support/JoiningThread.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace framelink;

namespace {

constexpr uint32_t kCases = 300;
constexpr uint32_t kRoundsPerCase = 6;
constexpr uint32_t kMostRequestsPerRound = 4;
constexpr uint32_t kIdleBetweenRoundsMs = 5000;
constexpr uint32_t kGenerousMs = 60000;

// The constants of the sending steps, as the model takes them.
constexpr uint32_t kTries = 3;
constexpr uint32_t kAnswerWaitMs = 3000;
constexpr uint32_t kIdleBeforeBurstMs = 4000;
constexpr uint32_t kBurstPauseMs = 100;
constexpr uint32_t kMostRestarts = 8;

const int32_t kPortClosed = VexHResult(VEX_ERR_PORT_CLOSED);

struct Request {
    bool reset = false;
    Bytes message; // header and payload
};

struct Script {
    std::deque<PhoneAnswer> answers;
    std::deque<int32_t> writeResults;
};

// What the phone sends back for a data frame it was written, as (type, sequence byte) pairs.
std::vector<std::pair<uint8_t, uint8_t>> AnswersTo(PhoneAnswer answer, uint8_t type,
                                                   uint8_t sequence) {
    const uint8_t number = sequence & frame::kSeqNumberMask;
    const uint8_t previous = (number + 7) & frame::kSeqNumberMask;
    const uint8_t refused = number | frame::kSeqNoAckOrNegative;
    switch (answer) {
    case PhoneAnswer::Ack:
    case PhoneAnswer::AckBadChecksums:
        return {{type, number}};
    case PhoneAnswer::Nak:
        return {{type, refused}};
    case PhoneAnswer::WrongNumber:
        return {{type, static_cast<uint8_t>((number + 1) & frame::kSeqNumberMask)}};
    case PhoneAnswer::WrongType:
        return {{static_cast<uint8_t>(type ^ 0x01), number}};
    case PhoneAnswer::AckOfPrevious:
        return {{type, previous}};
    case PhoneAnswer::AckOfPreviousThenNak:
        return {{type, previous}, {type, refused}};
    case PhoneAnswer::AckTwice:
        return {{type, number}, {type, number}};
    case PhoneAnswer::Silent:
    case PhoneAnswer::LateAck: // comes when the try has already given up
        break;
    }
    return {};
}

// The sending steps, one request after the other. Answers come in the order the phone sent
// them and each is judged against the frame on the line when it is taken: an acknowledgement of
// that frame moves on, a refusal restarts it with 0x60, any other acknowledgement uses up the
// try. A try no answer ends runs out after 3000 ms; the third ends the message.
class SenderModel {
public:
    explicit SenderModel(Script script) : m_script(std::move(script)) {}

    // Runs one round of requests queued together; the results of its messages, in order.
    std::vector<bool> RunRound(const std::vector<Request>& round) {
        std::vector<bool> results;
        for (const Request& request : round) {
            // Answers still coming when the line waits for nothing (a reset, a wake-up burst)
            // are dropped; otherwise they are judged against the next message's first frame.
            if (request.reset || LineIsIdle()) {
                m_pending.clear();
            }
            if (request.reset) {
                m_sequence = frame::kSeqResetMarker;
            } else {
                results.push_back(Send(request.message));
            }
        }
        m_pending.clear();
        return results;
    }

    void Idle(uint32_t ms) { now += ms; }

    uint32_t now = kStartTick;
    std::vector<Bytes> writes;

private:
    bool Send(const Bytes& message) {
        m_type = message[3];
        m_payload.assign(message.begin() + frame::kHeaderBytes, message.end());
        m_fragments = std::max<uint32_t>(
            1, static_cast<uint32_t>((m_payload.size() + frame::kMaxFragmentData - 1) /
                                     frame::kMaxFragmentData));
        if (LineIsIdle()) {
            Write(kWakeUpBurst);
            now += kBurstPauseMs;
        }
        m_sequence = m_sequence == frame::kSeqResetMarker
                         ? (frame::kSeqFirstFragment | frame::kSeqReset)
                         : (frame::kSeqFirstFragment | (m_sequence & frame::kSeqNumberMask));
        m_fragment = 0;
        m_restarts = 0;
        m_tries = 1;
        if (!WriteFrame()) {
            return false;
        }
        for (;;) {
            const Outcome outcome = m_pending.empty() ? TimeOut() : TakeAnswer();
            if (outcome != Outcome::Going) {
                return outcome == Outcome::Delivered;
            }
        }
    }

    enum class Outcome { Going, Delivered, Failed };

    bool LineIsIdle() const { return now - m_lastActivity > kIdleBeforeBurstMs; }

    Outcome TakeAnswer() {
        const std::pair<uint8_t, uint8_t> answer = m_pending.front();
        m_pending.pop_front();
        if ((answer.second & frame::kSeqNoAckOrNegative) != 0) {
            m_lastActivity = now;
            m_sequence = frame::kSeqResetMarker;
            if (m_restarts == kMostRestarts) {
                return Outcome::Failed;
            }
            ++m_restarts;
            m_sequence = frame::kSeqFirstFragment | frame::kSeqReset;
            m_tries = 1;
            return WriteFrame() ? Outcome::Going : Outcome::Failed;
        }
        if (answer.first == m_type &&
            (answer.second & frame::kSeqNumberMask) == (m_sequence & frame::kSeqNumberMask)) {
            m_lastActivity = now;
            m_sequence = (m_sequence + 1) & frame::kSeqNumberMask;
            if (++m_fragment == m_fragments) {
                return Outcome::Delivered;
            }
            m_restarts = 0;
            m_tries = 1;
            return WriteFrame() ? Outcome::Going : Outcome::Failed;
        }
        return NextTry();
    }

    Outcome TimeOut() {
        now = m_tryBegan + kAnswerWaitMs;
        return NextTry();
    }

    Outcome NextTry() {
        if (m_tries == kTries) {
            m_lastActivity = now;
            return Outcome::Failed;
        }
        ++m_tries;
        return WriteFrame() ? Outcome::Going : Outcome::Failed;
    }

    // False when the line is closed.
    bool WriteFrame() {
        const size_t from = m_fragment * frame::kMaxFragmentData;
        const size_t bytes =
            m_fragment + 1 == m_fragments ? m_payload.size() - from : frame::kMaxFragmentData;
        Bytes frame(frame::kBufferBytes);
        frame.resize(frame::BuildDataFrame(
            frame.data(), frame::kPhoneAddress, frame::kPcAddress, m_type, m_payload.data() + from,
            bytes, static_cast<uint8_t>(m_fragments - m_fragment), m_sequence));
        m_tryBegan = now;
        if (Write(frame) == kPortClosed) {
            return false;
        }
        const PhoneAnswer answer = Pop(m_script.answers, PhoneAnswer::Ack);
        for (const auto& pair : AnswersTo(answer, m_type, m_sequence)) {
            m_pending.push_back(pair);
        }
        return true;
    }

    int32_t Write(const Bytes& bytes) {
        writes.push_back(bytes);
        return Pop(m_script.writeResults, 0);
    }

    Script m_script;
    uint32_t m_lastActivity = 0;
    uint8_t m_sequence = frame::kSeqResetMarker;
    uint8_t m_type = 0;
    Bytes m_payload;
    uint32_t m_fragments = 0;
    uint32_t m_fragment = 0; // from 0
    uint32_t m_restarts = 0;
    uint32_t m_tries = 0;
    uint32_t m_tryBegan = 0;
    std::deque<std::pair<uint8_t, uint8_t>> m_pending;
};

// A virtual clock whose wake-up pause, the first of each round, holds its thread until the
// round's other requests have queued behind it: the round then runs in one order only.
class RoundClock : public VirtualClock {
public:
    bool Pause(uint32_t ms) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_paused = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return VirtualClock::Pause(ms);
    }

    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_paused = false;
    }

    bool WaitPaused() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [this] { return m_paused; });
    }

    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex; // guards the two flags
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_open = true;
};

class QueuedLink : public ScriptedLink {
public:
    explicit QueuedLink(VirtualClock& clock) : ScriptedLink(clock) {}
    using RS232Iterator::SendersWaiting;
};

Script RandomScript(std::mt19937& random) {
    static const PhoneAnswer kAnswers[] = {
        PhoneAnswer::Ack,
        PhoneAnswer::Ack,
        PhoneAnswer::Ack,
        PhoneAnswer::Ack,
        PhoneAnswer::Ack,
        PhoneAnswer::Ack,
        PhoneAnswer::Nak,
        PhoneAnswer::WrongNumber,
        PhoneAnswer::WrongType,
        PhoneAnswer::Silent,
        PhoneAnswer::LateAck,
        PhoneAnswer::AckOfPrevious,
        PhoneAnswer::AckTwice,
        PhoneAnswer::AckBadChecksums,
        PhoneAnswer::AckOfPreviousThenNak,
    };
    Script script;
    for (int i = 0; i < 400; ++i) {
        script.answers.push_back(kAnswers[random() % (sizeof kAnswers / sizeof kAnswers[0])]);
        script.writeResults.push_back(random() % 40 == 0 ? kPortClosed : 0);
    }
    return script;
}

std::vector<Request> RandomRound(std::mt19937& random, uint32_t round) {
    std::vector<Request> requests(1 + random() % kMostRequestsPerRound);
    for (size_t k = 0; k < requests.size(); ++k) {
        if (k > 0 && random() % 6 == 0) {
            requests[k].reset = true;
            continue;
        }
        static const size_t kSizes[] = {0, 1, 119, 120, 121, 240, 241, 600};
        const size_t bytes = random() % 2 == 0 ? kSizes[random() % 8] : random() % 500;
        requests[k].message =
            Message(static_cast<uint8_t>(0x40 + k), Pattern(bytes, static_cast<uint8_t>(round)));
    }
    return requests;
}

// A write in short: a burst, or a data frame's type, fragment count, sequence byte and size.
std::string Describe(const Bytes& write) {
    if (!IsDataFrame(write)) {
        return write == kWakeUpBurst ? "burst" : "other";
    }
    const SentFrame frame = ReadSentFrame(write);
    char text[64];
    std::snprintf(text, sizeof text, "%02X n%u s%02X L%u%s", frame.type, frame.fragmentCount,
                  frame.sequence, frame.lengthField, frame.wellFormed ? "" : " bad");
    return text;
}

// Where two runs of writes part, with what came before.
std::string FirstDifference(const std::vector<Bytes>& actual, const std::vector<Bytes>& expected) {
    size_t k = 0;
    while (k < actual.size() && k < expected.size() && actual[k] == expected[k]) {
        ++k;
    }
    std::string text = "writes part at " + std::to_string(k) + ":";
    for (size_t i = k >= 4 ? k - 4 : 0; i < k + 3; ++i) {
        text += "\n  " + std::to_string(i) + ": link " +
                (i < actual.size() ? Describe(actual[i]) : "-") + ", model " +
                (i < expected.size() ? Describe(expected[i]) : "-");
    }
    return text;
}

// Runs the round's requests, each from a thread of its own, queued in their order.
std::vector<bool> RunRound(QueuedLink& link, RoundClock& clock, const std::vector<Request>& round) {
    std::vector<std::unique_ptr<CJoiningThread>> threads;
    std::vector<std::atomic<bool>> results(round.size());
    clock.Close();
    for (size_t k = 0; k < round.size(); ++k) {
        threads.push_back(std::make_unique<CJoiningThread>([&link, &round, &results, k] {
            if (round[k].reset) {
                link.ResetLink();
            } else {
                results[k] = link.Send(round[k].message);
            }
        }));
        const bool queued =
            k == 0 ? clock.WaitPaused() : WaitUntil([&] { return link.SendersWaiting() == k; });
        EXPECT_TRUE(queued);
    }
    clock.Open();
    threads.clear();
    std::vector<bool> messageResults;
    for (size_t k = 0; k < round.size(); ++k) {
        if (!round[k].reset) {
            messageResults.push_back(results[k]);
        }
    }
    return messageResults;
}

} // namespace

TEST(FrameLinkModelTest, SeededInterleavingsAgreeWithTheModel) {
    for (uint32_t seed = 1; seed <= kCases; ++seed) {
        std::mt19937 random(seed);
        const Script script = RandomScript(random);
        RoundClock clock;
        QueuedLink link(clock);
        link.answers = script.answers;
        link.writeResults = script.writeResults;
        SenderModel model(script);
        bool agrees = true;
        for (uint32_t round = 0; round < kRoundsPerCase && agrees; ++round) {
            const std::vector<Request> requests = RandomRound(random, round);
            const std::vector<bool> expected = model.RunRound(requests);
            const std::vector<bool> results = RunRound(link, clock, requests);
            EXPECT_EQ(results, expected) << "seed " << seed << ", round " << round;
            std::vector<Bytes> written;
            for (const ScriptedLink::Write& write : link.writes) {
                written.push_back(write.bytes);
            }
            EXPECT_TRUE(written == model.writes) << "seed " << seed << ", round " << round << ": "
                                                 << FirstDifference(written, model.writes);
            EXPECT_EQ(clock.now, model.now) << "seed " << seed << ", round " << round;
            agrees = results == expected && written == model.writes && clock.now == model.now;
            model.Idle(kIdleBetweenRoundsMs);
            clock.now += kIdleBetweenRoundsMs;
        }
        if (!agrees) {
            ADD_FAILURE() << "the sending side departs from the model with seed " << seed;
            return;
        }
    }
}
