// The COM object base: one reference count and one interface table shared by every interface
// pointer of an object, and the tables as the host sees them.
#include "TestComObjects.h"
#include "support/LogCapture.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: an interface no object has.
constexpr IID kUnknownIid = {
    0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
// IID_IMediaMM with its last byte changed: identifiers are compared in full.
constexpr IID kNearMediaIid = {
    0xDE2240E9, 0x0BB4, 0x4774, {0x95, 0x57, 0xA5, 0xE2, 0xEC, 0x62, 0xE3, 0xCD}};

// Upper limit in milliseconds, 10 seconds, for a worker's wait on the start event. The workers
// ignore the wait's result, so one that times out still runs its part and can be joined.
constexpr uint32_t kGenerousWaitMs = 10000;

// The count, read without changing it.
ULONG CountOf(IUnknown* p) {
    // The answer is what Release returns: with one reference held, 1 goes to 2 and back to 1. The
    // caller must hold a reference, or this Release would be the last one and destroy the object.
    // The number is exact only while no other thread changes the count.
    p->AddRef();
    return p->Release();
}

// Raises a fresh object's count to 1 as its creator does, through IUnknown.
IUnknown* TakeFirstReference(CCoBaseImpl* object) {
    void* out = nullptr;
    // The query itself raises the count from 0 to 1, and the caller owns that reference. A failed
    // expectation does not stop the test, so out starts as null and is returned as such if nothing
    // was stored.
    EXPECT_EQ(object->QueryInterfaceImpl(IID_IUnknown, &out), S_OK);
    return static_cast<IUnknown*>(out);
}

// Adds a reference that the caller must release. Interface has to be the type that iid names,
// because the cast from void* adjusts no address.
template <class Interface> Interface* Query(IUnknown* p, REFIID iid) {
    void* out = nullptr;
    EXPECT_EQ(p->QueryInterface(iid, &out), S_OK);
    return static_cast<Interface*>(out);
}

TEST(ComObjectCount, CreatorsQueryGivesOneAndTheLastReleaseDestroys) {
    std::atomic<int> destroyed{0};
    IUnknown* unknown = TakeFirstReference(new CTestMedia(destroyed));
    // The count goes 1, 2, 3 over the three queries, so the two releases below return 2 and 1 and
    // leave only the creator's reference.
    auto* media = Query<IMediaMM>(unknown, IID_IMediaMM);
    auto* configuration = Query<IConfigurationMM>(unknown, IID_IConfigurationMM);
    EXPECT_EQ(media->Release(), 2u);
    EXPECT_EQ(configuration->Release(), 1u);

    // AddRef and Release through different interfaces move the one count.
    EXPECT_EQ(configuration->AddRef(), 2u);
    // The reference from media's own query is already given back; this call returns the one added
    // through configuration. Both pointers are still usable because unknown keeps the object
    // alive.
    EXPECT_EQ(media->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(unknown->Release(), 0u);
    // The counter lives outside the object, so it can still be read after the deletion.
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectCount, CreatorMayDeleteAnObjectNobodyHoldsYet) {
    std::atomic<int> destroyed{0};
    // The count is still 0 here, so no Release can run the destructor; plain delete must do it,
    // exactly once.
    delete new CTestMedia(destroyed);
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectCount, ConcurrentAddRefAndReleaseKeepTheCountExact) {
    constexpr int kThreadsPerInterface = 3;
    constexpr int kRounds = 20000;
    std::atomic<int> destroyed{0};
    auto* object = new CTestMedia(destroyed);
    // The test keeps this reference throughout, so the workers move the count between 1 and at
    // most 1 + 9 * 20000 = 180001 and can never bring it to 0.
    IUnknown* unknown = TakeFirstReference(object);
    const std::vector<IUnknown*> interfaces = {unknown, static_cast<IMediaMM*>(object),
                                               static_cast<IConfigurationMM*>(object)};
    CEvent go;
    std::vector<std::thread> threads;
    for (IUnknown* itf : interfaces) {
        for (int t = 0; t < kThreadsPerInterface; ++t) {
            threads.emplace_back([itf, &go] {
                // Holding the workers until all are created makes their rounds overlap; otherwise
                // the first could finish before the last exists.
                WaitForEvent(go, kGenerousWaitMs);
                for (int r = 0; r < kRounds; ++r) {
                    // Each worker takes all its references before it drops any, so it never
                    // releases one that belongs to another thread.
                    itf->AddRef();
                }
                for (int r = 0; r < kRounds; ++r) {
                    itf->Release();
                }
            });
        }
    }
    go.Set();
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(destroyed, 0);
    // A lost increment would end below 1 or destroy the object early, a lost decrement would leave
    // more than 1. Only an exact count gives 1 here.
    EXPECT_EQ(CountOf(unknown), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectCount, ExactlyOneOfConcurrentLastReleasesDestroys) {
    constexpr int kHolders = 8;
    constexpr int kTries = 200;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::atomic<int> destroyed{0};
        IUnknown* unknown = TakeFirstReference(new CTestMedia(destroyed));
        // Starts at 1 because the first reference is already taken: seven more make eight, one for
        // each holder thread.
        for (int h = 1; h < kHolders; ++h) {
            unknown->AddRef();
        }
        std::atomic<int> zeroes{0};
        CEvent go;
        std::vector<std::thread> holders;
        holders.reserve(kHolders);
        for (int h = 0; h < kHolders; ++h) {
            holders.emplace_back([unknown, &go, &zeroes] {
                WaitForEvent(go, kGenerousWaitMs);
                // A holder must not touch the object after its own Release, since another holder
                // may have deleted it by then. The result is therefore judged only from the
                // returned value and the outside counters.
                if (unknown->Release() == 0) {
                    ++zeroes;
                }
            });
        }
        go.Set();
        for (std::thread& t : holders) {
            t.join();
        }
        // Two zeroes would mean two deletions, none would mean a leak. ASSERT ends the test at the
        // first bad attempt, and the message tells which it was.
        ASSERT_EQ(zeroes, 1) << "attempt " << attempt;
        ASSERT_EQ(destroyed, 1) << "attempt " << attempt;
    }
}

// Which part of an object a query is expected to yield.
enum class Part { Primary, Media, Configuration, Stream, None };

// One row serves both test objects: the query is the same, and the caller picks the column that
// holds the expected answer.
struct QueryCase {
    const char* name;
    const IID* iid;
    Part media;  // the media-like object's answer
    Part stream; // the stream-like object's answer
};

// By COM's identity rule a query for IUnknown gives the same pointer whichever interface is asked,
// hence Primary in both columns.
const QueryCase kQueryCases[] = {
    {"IUnknown", &IID_IUnknown, Part::Primary, Part::Primary},
    {"IMediaMM", &IID_IMediaMM, Part::Media, Part::None},
    {"IConfigurationMM", &IID_IConfigurationMM, Part::Configuration, Part::None},
    {"IDataStreamMM", &IID_IDataStreamMM, Part::None, Part::Stream},
    {"IMediaNotifyMM", &IID_IMediaNotifyMM, Part::None, Part::None},
    {"an unknown IID", &kUnknownIid, Part::None, Part::None},
    {"IMediaMM but its last byte", &kNearMediaIid, Part::None, Part::None},
};

using PartMap = std::map<Part, IUnknown*>;

// Asks every case from every interface pointer of the object (one reference held by the test).
void CheckEveryQuery(const PartMap& parts, Part QueryCase::*answer) {
    // With seven cases this makes 21 queries for the media object's three parts and 14 for the
    // stream object's two.
    for (const auto& from : parts) {
        for (const QueryCase& c : kQueryCases) {
            SCOPED_TRACE(std::string(c.name) + " from part " +
                         std::to_string(static_cast<int>(from.first)));
            // None must never be a key of the map: its absence is what turns into a refusal. For
            // IDataStreamMM the media column holds None, so nothing is found and expected is null.
            const auto found = parts.find(c.*answer);
            IUnknown* expected = found == parts.end() ? nullptr : found->second;
            const ULONG before = CountOf(from.second);
            // Starting from a non-null value shows that a refused query really clears the pointer,
            // rather than leaving it as it was.
            void* out = &out; // anything but null
            const HRESULT hr = from.second->QueryInterface(*c.iid, &out);
            if (expected == nullptr) {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(CountOf(from.second), before);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(out, expected);
                // The new reference belongs to out but is counted through the interface that was
                // asked, which holds only if both share one count.
                EXPECT_EQ(CountOf(from.second), before + 1);
                // Gives the query's reference back, so the next case starts from the same count.
                static_cast<IUnknown*>(out)->Release();
            }
        }
    }
}

TEST(ComObjectQuery, MediaObjectAnswersItsTableFromEveryInterface) {
    std::atomic<int> destroyed{0};
    auto* object = new CTestMedia(destroyed);
    IUnknown* unknown = TakeFirstReference(object);
    CheckEveryQuery({{Part::Primary, object->Primary()},
                     {Part::Media, static_cast<IMediaMM*>(object)},
                     {Part::Configuration, static_cast<IConfigurationMM*>(object)}},
                    &QueryCase::media);
    // A result of 0 also shows that the queries above left no reference behind.
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectQuery, StreamObjectAnswersItsTableFromEveryInterface) {
    // Registry and probe are declared before the object because both must outlive it: its
    // destruction leaves the registry, and the probe is read afterwards.
    CLiveObjectRegistry registry;
    CStreamProbe probe;
    auto* object = new CTestStream(registry, probe);
    IUnknown* unknown = TakeFirstReference(object);
    CheckEveryQuery(
        {{Part::Primary, object->Primary()}, {Part::Stream, static_cast<IDataStreamMM*>(object)}},
        &QueryCase::stream);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(probe.Destroyed, 1);
}

TEST(ComObjectQuery, NullOutPointerIsRefusedQuietly) {
    std::atomic<int> destroyed{0};
    auto* object = new CTestMedia(destroyed);
    IUnknown* unknown = TakeFirstReference(object);
    CLogCapture log;
    // The cast by way of IMediaMM selects the IUnknown that belongs to that interface, so the
    // refusal is checked on a second table as well.
    for (IUnknown* from : {unknown, static_cast<IUnknown*>(static_cast<IMediaMM*>(object))}) {
        EXPECT_EQ(from->QueryInterface(IID_IMediaMM, nullptr), VexHResult(VEX_ERR_INVALID_ARG));
        EXPECT_EQ(CountOf(from), 1u);
    }
    EXPECT_TRUE(log.Lines().empty());
    unknown->Release();
}

// Calls the method in the given slot of an interface's table as a C host does: the table is an
// array of function pointers, each taking the interface pointer first.
template <class Result, class... Args> Result CallSlot(void* itf, int slot, Args... args) {
    using Method = Result(VEXAPI*)(void*, Args...);
    // An interface pointer points to the object's table pointer, so one dereference yields the
    // array of methods.
    void* const* table = *static_cast<void* const* const*>(itf);
    // Nothing checks the signature here. Args is deduced from the call, which is why callers pass
    // 0u and typed nulls to match the method's own parameters.
    return reinterpret_cast<Method>(table[slot])(itf, args...);
}

// A C host can hand QueryInterface a null identifier, which the C++ declaration cannot express.
TEST(ComObjectQuery, NullIdentifierIsRefusedQuietlyOnEveryInterface) {
    std::atomic<int> destroyed{0};
    auto* media = new CTestMedia(destroyed);
    IUnknown* mediaUnknown = TakeFirstReference(media);
    CLiveObjectRegistry registry;
    CStreamProbe probe;
    auto* stream = new CTestStream(registry, probe);
    IUnknown* streamUnknown = TakeFirstReference(stream);
    CLogCapture log;
    // A reference parameter is passed as an address, so a null pointer in its place reaches the
    // method as a null identifier.
    const GUID* const noIdentifier = nullptr;
    for (void* itf :
         {static_cast<void*>(mediaUnknown), static_cast<void*>(static_cast<IMediaMM*>(media)),
          static_cast<void*>(static_cast<IConfigurationMM*>(media)),
          static_cast<void*>(streamUnknown),
          static_cast<void*>(static_cast<IDataStreamMM*>(stream))}) {
        void* out = &destroyed;
        EXPECT_EQ(CallSlot<HRESULT>(itf, kQueryInterfaceSlot, noIdentifier, &out),
                  VexHResult(VEX_ERR_INVALID_ARG));
        EXPECT_EQ(out, nullptr);
        // With both arguments null there is nowhere to store a result, so the refusal must come
        // without a write.
        EXPECT_EQ(CallSlot<HRESULT>(itf, kQueryInterfaceSlot, noIdentifier, nullptr),
                  VexHResult(VEX_ERR_INVALID_ARG));
    }
    EXPECT_EQ(CountOf(mediaUnknown), 1u);
    EXPECT_EQ(CountOf(streamUnknown), 1u);
    EXPECT_TRUE(log.Lines().empty());
    mediaUnknown->Release();
    streamUnknown->Release();
}

// The slot of the interface's n-th own method, counted from 0, which its stub answers with.
constexpr int Method(int n) {
    // The same number serves as the slot to call and as the expected answer, so a method that sits
    // in the wrong place shows up as a different number.
    return kFirstMethodSlot + n;
}

// IUnknown's three methods through the raw table of any interface pointer.
void CheckUnknownSlots(void* itf, IUnknown* primary) {
    // The caller must hold exactly one reference: the count goes 2, 1, then 2 by the query and 1
    // again, so the object is left as it was found.
    EXPECT_EQ(CallSlot<ULONG>(itf, kAddRefSlot), 2u);
    EXPECT_EQ(CallSlot<ULONG>(itf, kReleaseSlot), 1u);
    void* out = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(itf, kQueryInterfaceSlot, &IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, primary);
    // The query's reference was handed out as primary but is returned through itf, which the
    // shared count allows.
    EXPECT_EQ(CallSlot<ULONG>(itf, kReleaseSlot), 1u);
}

TEST(ComObjectTable, MediaTablesAreIUnknownThenTheInterfaceMethods) {
    std::atomic<int> destroyed{0};
    auto* object = new CTestMedia(destroyed);
    IUnknown* unknown = TakeFirstReference(object);
    void* media = static_cast<IMediaMM*>(object);
    void* configuration = static_cast<IConfigurationMM*>(object);
    for (void* itf : {static_cast<void*>(unknown), media, configuration}) {
        CheckUnknownSlots(itf, unknown);
    }

    IDataStreamMM* noStream = nullptr;
    // The nulls and zeroes only fill the parameter lists; what is compared is the slot number each
    // stub returns.
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(0), static_cast<IUnknown*>(nullptr)), Method(0));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(1)), Method(1));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(2), static_cast<MM_MEDIA_INFO*>(nullptr)), Method(2));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(3), static_cast<MM_DEVICE_LIST*>(nullptr)),
              Method(3));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(4)), Method(4));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(5), 0u, 0u, &noStream), Method(5));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(6), 0u, 0u, 0u), Method(6));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(7), 0u, 0u), Method(7));
    EXPECT_EQ(CallSlot<HRESULT>(media, Method(8), 0u, 0u), Method(8));

    const MM_CONFIGURATION byValue = {1, 2, nullptr};
    EXPECT_EQ(CallSlot<HRESULT>(configuration, Method(0), static_cast<MM_CONFIGURATION*>(nullptr)),
              Method(0));
    // This method takes the record itself, not a pointer, so Args becomes MM_CONFIGURATION and the
    // whole structure is copied into the call.
    EXPECT_EQ(CallSlot<HRESULT>(configuration, Method(1), byValue), Method(1));

    unknown->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectTable, StreamTableIsIUnknownThenTheInterfaceMethods) {
    CLiveObjectRegistry registry;
    CStreamProbe probe;
    auto* object = new CTestStream(registry, probe);
    IUnknown* unknown = TakeFirstReference(object);
    void* stream = static_cast<IDataStreamMM*>(object);
    for (void* itf : {static_cast<void*>(unknown), stream}) {
        CheckUnknownSlots(itf, unknown);
    }
    // The four argument lists match RegisterDataCallback, CloseStream, SendData and GetStreamInfo,
    // in that order.
    EXPECT_EQ(CallSlot<HRESULT>(stream, Method(0), static_cast<IUnknown*>(nullptr)), Method(0));
    EXPECT_EQ(CallSlot<HRESULT>(stream, Method(1)), Method(1));
    EXPECT_EQ(CallSlot<HRESULT>(stream, Method(2), 0u, static_cast<uint8_t*>(nullptr)), Method(2));
    EXPECT_EQ(CallSlot<HRESULT>(stream, Method(3), static_cast<MM_STREAM_INFO*>(nullptr)),
              Method(3));
    unknown->Release();
    // The slot checks are balanced, so the single release above was the last one and destroyed the
    // stream.
    EXPECT_EQ(probe.Destroyed, 1);
}

} // namespace
