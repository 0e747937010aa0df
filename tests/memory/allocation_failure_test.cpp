// Running out of memory during a configuration: this binary replaces operator new so that the k-th
// allocation fails, and sweeps k over every allocation of a configuration compile (the example profile)
// and of a link scan. A profile's load into the XML store and its import are swept the same way (the
// XML parser's own allocations counted too). Every run must end in a clean error (the out-of-memory
// CWexException*, or success where the code has a way round), leave nothing allocated, and leave a pipe that
// configures again. A port-table build under a memory cap (the global heap refuses large blocks) must fail
// the configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "doubles/frames.h"
#include "doubles/profile_builder.h"
#include "doubles/programs.h"
#include "doubles/recording_log.h"
#include "engine/engine_testing.h"
#include "engine/rules.h"
#include "host/network_table.h"
#include "pipe/Vorlane.h"
#include "platform/platform.h"
#include "vorlane/ipv6.h"
#include "vorlane/rule_profile.h"
#include "vorlane/shared_config.h"
#include "vorlane/xml_profile_store.h"

namespace {

// Allocation counting and failure injection for the replaceable operator new below.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};  // counted since the last Arm
std::atomic<long> g_failAt{0};       // 0: none fails
std::atomic<long> g_live{0};         // blocks handed out and not yet deleted (always counted)

void Arm(long failAt) {
    g_allocations = 0;
    g_failAt = failAt;
    g_counting = true;
}
long Disarm() {
    g_counting = false;
    g_failAt = 0;
    return g_allocations.load();
}

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        const long index = ++g_allocations;
        if (index == g_failAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++g_live;
    return block;
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

// The XML parser's allocation functions: the same count, a failure answered with null.
void* ParserAllocate(std::size_t size) {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

namespace {

constexpr const char* kOutOfMemory = "Vorlane : UseNewConfig -- out of memory, load profile failed";
constexpr const char* kAddressOutOfMemory =
    "Vorlane : CheckAddressChange -- out of memory, IDS rules released";

// A library with chains of links: every signature links to the next two, some targets with a packet
// limit, one switched off.
ProfileSpec LinkedProfile() {
    std::vector<SignatureSpec> signatures;
    constexpr unsigned kCount = 12;
    for (unsigned i = 0; i < kCount; ++i) {
        SignatureSpec signature =
            Signature(i + 1, "rule tcp, dest = (" + std::to_string(100 + i) + "), msg = \"linked\"");
        signature.links = {SignatureId((i + 1) % kCount + 1), SignatureId((i + 2) % kCount + 1),
                           SignatureId(99)};
        signature.expirationTime = 1000;
        if (i % 3 == 0) signature.expirationPackets = 2;
        if (i == 5) signature.enable = 0;
        signatures.push_back(signature);
    }
    return OneGroup(signatures);
}

class AllocationFailure : public ::testing::Test {
  protected:
    void SetUp() override { network.AddEntry({NetAddress(0xC0A80005)}); }

    // What one pipe operation under a failing allocation ended in.
    enum class Outcome { Done, OutOfMemory, OtherReason, OtherException };
    using Step = std::function<void(CTrafficPipe&)>;

    static Outcome Run(const Step& step, CTrafficPipe& pipe, std::string* reason) {
        try {
            step(pipe);
            return Outcome::Done;
        } catch (CWexException* caught) {
            *reason = caught->reason.c_str();
            caught->Delete();
            return *reason == kOutOfMemory || *reason == kAddressOutOfMemory ? Outcome::OutOfMemory
                                                                             : Outcome::OtherReason;
        } catch (...) {
            return Outcome::OtherException;
        }
    }

    Step ConfigureWith(IIdsSignatureLib* library) {
        return [library](CTrafficPipe& pipe) { pipe.UseNewConfig(library); };
    }

    // Sweeps k over every allocation of `operation` on a fresh pipe that `prepare` has readied (without
    // failures). Every run must end in success or the out-of-memory error, with no rules left after the
    // error, nothing allocated once the pipe is gone, and a pipe on which `recover` succeeds.
    void Sweep(const Step& prepare, const Step& operation, const Step& recover) {
        {  // warm up what lives for the whole process, and count the allocations of the operation
            CTrafficPipe pipe(&log, &network, nullptr);
            prepare(pipe);
            operation(pipe);
        }
        long allocations = 0;
        {
            CTrafficPipe pipe(&log, &network, nullptr);
            prepare(pipe);
            Arm(0);
            operation(pipe);
            allocations = Disarm();
        }
        ASSERT_GT(allocations, 10);

        long firstBad = 0, firstLeak = 0, firstUnusable = 0, outOfMemory = 0;
        char badReason[200] = "";  // no allocation: the sweep counts every block
        for (long k = 1; k <= allocations; ++k) {
            const long before = g_live.load();
            {
                CTrafficPipe pipe(&log, &network, nullptr);
                prepare(pipe);
                std::string reason;
                Arm(k);
                const Outcome outcome = Run(operation, pipe, &reason);
                Disarm();
                if (outcome == Outcome::OutOfMemory) ++outOfMemory;
                // SWEEP_VERBOSE=1 lists the runs that did not end in the out-of-memory error, and leaks
                if (std::getenv("SWEEP_VERBOSE") != nullptr && outcome != Outcome::OutOfMemory)
                    std::fprintf(stderr, "k=%ld outcome=%d %s\n", k, static_cast<int>(outcome),
                                 reason.c_str());
                if ((outcome == Outcome::OtherReason || outcome == Outcome::OtherException) &&
                    firstBad == 0) {
                    firstBad = k;
                    std::snprintf(badReason, sizeof badReason, "allocation %ld: %s", k,
                                  outcome == Outcome::OtherReason ? reason.c_str() : "another exception");
                }
                if (outcome == Outcome::OutOfMemory && IdsFindRuleById(pipe.Rules(), 1) != nullptr &&
                    firstBad == 0) {
                    firstBad = k;
                    std::snprintf(badReason, sizeof badReason, "allocation %ld: rules left behind", k);
                }
                reason = std::string();
                if (Run(recover, pipe, &reason) != Outcome::Done && firstUnusable == 0) firstUnusable = k;
            }
            if (g_live.load() != before && std::getenv("SWEEP_VERBOSE") != nullptr)
                std::fprintf(stderr, "k=%ld leak=%ld\n", k, g_live.load() - before);
            if (g_live.load() != before && firstLeak == 0) firstLeak = k;
            if (firstBad != 0 && firstLeak != 0 && firstUnusable != 0 &&
                std::getenv("SWEEP_VERBOSE") == nullptr)
                break;
        }
        EXPECT_EQ(firstBad, 0) << badReason;
        EXPECT_EQ(firstLeak, 0) << "blocks left behind after the failure of allocation " << firstLeak;
        EXPECT_EQ(firstUnusable, 0) << "nothing works after the failure of allocation " << firstUnusable;
        // the prefilter's database compile makes many allocations and gets round every failure (the
        // plain walk), so a large share of the runs succeed
        EXPECT_GT(outOfMemory, allocations / 4) << "many failures end in the out-of-memory error";
        RecordProperty("allocations", std::to_string(allocations));
    }

    CRecordingLog log;
    CNetworkTable network;
};

TEST_F(AllocationFailure, EveryAllocationOfTheExampleCompile) {
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    ASSERT_FALSE(xml.empty());
    LibraryPtr library(ImportProfile(xml));
    Sweep([](CTrafficPipe&) {}, ConfigureWith(library.get()), ConfigureWith(library.get()));
}

TEST_F(AllocationFailure, EveryAllocationOfALinkScan) {
    LibraryPtr library(ImportProfile(LinkedProfile()));
    {
        CTrafficPipe pipe(&log, &network, nullptr);
        pipe.UseNewConfig(library.get());
        ASSERT_EQ(pipe.Rules().linked.count, 11u) << "the switched-off signature's rule stays dormant";
    }
    Sweep([](CTrafficPipe&) {}, ConfigureWith(library.get()), ConfigureWith(library.get()));
}

// Handing a configuration to another pipe: its fresh activation state (and rule counters) are the
// only allocations; each one failing answers 2 and leaves the target as it was, and nothing leaks.
TEST_F(AllocationFailure, EveryAllocationOfAHandOver) {
    LibraryPtr library(ImportProfile(LinkedProfile()));
    CTrafficPipe source(&log, &network, nullptr);
    source.UseNewConfig(library.get());
    auto handOver = [&source](CTrafficPipe& target) { return VorlaneShareConfiguration(&target, &source); };
    long allocations = 0;
    {
        CTrafficPipe target(&log, &network, nullptr);
        ASSERT_EQ(VorlaneProfileRules(&target, 1), 0);  // the rule counters are made too
        Arm(0);
        ASSERT_EQ(handOver(target), 0);
        allocations = Disarm();
    }
    ASSERT_GE(allocations, 3) << "the activation entries, the link flags, the live list, the counters";
    for (long k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        const long before = g_live.load();
        {
            CTrafficPipe target(&log, &network, nullptr);
            ASSERT_EQ(VorlaneProfileRules(&target, 1), 0);
            Arm(k);
            const int32_t answer = handOver(target);
            Disarm();
            EXPECT_EQ(answer, 2);
            EXPECT_FALSE(target.EngineReady()) << "the target is unchanged";
            EXPECT_EQ(target.Rules().tcpRules, nullptr);
            EXPECT_EQ(handOver(target), 0) << "and takes the configuration afterwards";
            EXPECT_TRUE(target.SharesRulesWith(source));
        }
        EXPECT_EQ(g_live.load(), before) << "blocks left behind";
    }
}

// The recompile after an address change: running out of memory there releases the rules and throws.
TEST_F(AllocationFailure, EveryAllocationOfTheRecompileAfterAnAddressChange) {
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    LibraryPtr library(ImportProfile(xml));
    IIdsSignatureLib* configured = library.get();
    auto prepare = [this, configured](CTrafficPipe& pipe) {
        network.Clear();
        network.AddAddress(NetAddress(0xC0A80005));
        pipe.UseNewConfig(configured);
        network.Clear();
        network.AddAddress(NetAddress(0xC0A80006));
    };
    Sweep(
        prepare, [](CTrafficPipe& pipe) { pipe.CheckAddressChange(); }, ConfigureWith(configured));
}

// The port table of a protocol is one block of 65536 pointers: under a cap below that, the build fails,
// and so does the configuration, instead of leaving a protocol that matches nothing.
TEST_F(AllocationFailure, APortTableBuildUnderAMemoryCapFailsTheConfiguration) {
    LibraryPtr library(ImportProfile(OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"web\"")})));
    CTrafficPipe pipe(&log, &network, nullptr);
    pipe.UseNewConfig(library.get());
    ASSERT_TRUE(pipe.EngineReady());

    platform::SetHeapBlockLimitForTest(64 * 1024);
    std::string reason;
    EXPECT_EQ(Run(ConfigureWith(library.get()), pipe, &reason), Outcome::OutOfMemory) << reason;
    platform::SetHeapBlockLimitForTest(0);
    EXPECT_TRUE(pipe.CompileContext().outOfMemory);
    EXPECT_EQ(pipe.Rules().tcpRules, nullptr) << "released as for a failed compile";
    EXPECT_EQ(pipe.Rules().tcpPorts.table, nullptr);

    FrameSpec web;
    web.destinationPort = 80;
    const std::vector<uint8_t> frame = BuildFrame(web);
    int32_t verdict = -7, mark = -9;
    EXPECT_EQ(pipe.InspectPacket("a.exe", frame.data(), static_cast<int32_t>(frame.size()), 0, 1, 2, &verdict,
                                 &mark),
              0);
    EXPECT_EQ(verdict, IDS_VERDICT_PASS);
    EXPECT_EQ(mark, -9) << "no rule: nothing matches";

    EXPECT_EQ(Run(ConfigureWith(library.get()), pipe, &reason), Outcome::Done)
        << "without the cap it configures";
    EXPECT_EQ(pipe.InspectPacket("a.exe", frame.data(), static_cast<int32_t>(frame.size()), 0, 1, 2, &verdict,
                                 &mark),
              0);
    EXPECT_EQ(mark, 0);
}

// ---- A profile's load and import --------------------------------------------------------------

uint32_t SignatureCount(IIdsSignatureLib* library) {
    IIdsGlobal* global = library->GetIdsGlobal();
    IIdsSignatureGroupZone* zone = global != nullptr ? global->GetIdsSignatureGroupZone() : nullptr;
    uint32_t count = 0;
    for (uint32_t g = 0; zone != nullptr && g < zone->GetSignatureGroupCount(); ++g) {
        if (IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g)) count += group->GetIdsSignatureCount();
    }
    return count;
}

enum class LoadOutcome { Whole, Failed, Part };

// One load and import as a host makes it: a failure at any step is a failure; a success must hold the
// whole profile and its document (the store's text equal to the reference's).
LoadOutcome LoadAndImport(CXmlProfileStore& store, const std::string& xml, const std::string& wholeText,
                          uint32_t wholeCount) {
    LibraryPtr library;
    try {
        store.LoadString(xml, "profile.xml");
        library.reset(TavCreateIdsSignatureLib());
        if (!library) return LoadOutcome::Failed;
        const DmHandle root = store.OpenRootElement();
        library->Import(&store, root);
        store.CloseElement(root);
    } catch (const std::bad_alloc&) {
        return LoadOutcome::Failed;
    } catch (const XmlProfileError&) {
        return LoadOutcome::Failed;
    } catch (CWexException* caught) {
        caught->Delete();
        return LoadOutcome::Failed;
    }
    if (store.RanOutOfMemory()) return LoadOutcome::Failed;
    g_counting = false;  // the comparison is no part of the load
    const bool whole = SignatureCount(library.get()) == wholeCount && store.ToString() == wholeText;
    return whole ? LoadOutcome::Whole : LoadOutcome::Part;
}

// Every allocation of the example profile's load and import fails once: each run fails or holds the
// whole profile, a failed load leaves the store's document as it was, and nothing stays allocated.
TEST(ProfileLoadOutOfMemory, EveryAllocationOfALoadAndImport) {
    pugi::set_memory_management_functions(ParserAllocate, Release);
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    ASSERT_FALSE(xml.empty());
    std::string wholeText;
    uint32_t wholeCount = 0;
    long allocations = 0;
    {
        CXmlProfileStore reference;
        reference.LoadString(xml);
        wholeText = reference.ToString();
        LibraryPtr library(TavCreateIdsSignatureLib());
        library->Import(&reference, reference.OpenRootElement());
        wholeCount = SignatureCount(library.get());
        ASSERT_GT(wholeCount, 20u);
        CXmlProfileStore counted;
        Arm(0);
        ASSERT_EQ(LoadAndImport(counted, xml, wholeText, wholeCount), LoadOutcome::Whole);
        allocations = Disarm();
    }
    ASSERT_GT(allocations, 100);
    const std::string before = "<IdsSignatureLib><Kept/></IdsSignatureLib>";
    long failed = 0, firstPart = 0, firstChanged = 0, firstLeak = 0;
    for (long k = 1; k <= allocations; ++k) {
        const long live = g_live.load();
        {
            CXmlProfileStore store;
            store.LoadString(before);
            Arm(k);
            const LoadOutcome outcome = LoadAndImport(store, xml, wholeText, wholeCount);
            Disarm();
            if (outcome == LoadOutcome::Part && firstPart == 0) firstPart = k;
            if (outcome == LoadOutcome::Failed) {
                ++failed;
                const bool loaded = store.Document().first_element_by_path("IdsSignatureLib/IdsGlobal");
                const bool kept = store.Document().first_element_by_path("IdsSignatureLib/Kept");
                if (!loaded && !kept && firstChanged == 0) firstChanged = k;
            }
        }
        if (g_live.load() != live && firstLeak == 0) firstLeak = k;
    }
    pugi::set_memory_management_functions(std::malloc, std::free);
    EXPECT_EQ(firstPart, 0) << "allocation " << firstPart
                            << " failed, and the load reported a part as success";
    EXPECT_EQ(firstChanged, 0) << "allocation " << firstChanged
                               << " failed, and the document held is neither";
    EXPECT_EQ(firstLeak, 0) << "blocks left behind after the failure of allocation " << firstLeak;
    EXPECT_EQ(failed, allocations) << "every allocation of the load or import is needed";
}

// Setting the host's IPv6 addresses when their memory cannot be had answers 2 and keeps the addresses
// set before: the next configuration still takes them into LOCALHOST.
TEST_F(AllocationFailure, LocalIpv6AddressesWithoutMemoryStayAsTheyWere) {
    CTrafficPipe pipe(&log, &network, nullptr);
    const std::vector<uint8_t> kept = Ipv6TwinAddress(0x0A000001);  // the twin frames' source
    uint8_t one[1][16];
    std::copy(kept.begin(), kept.end(), one[0]);
    uint8_t three[3][16] = {};
    ASSERT_EQ(VorlaneSetIpv6Inspection(&pipe, 1), 0);
    ASSERT_EQ(VorlaneSetLocalIpv6Addresses(&pipe, one, 1), 0);
    Arm(1);
    const int32_t answer = VorlaneSetLocalIpv6Addresses(&pipe, three, 3);
    Disarm();
    EXPECT_EQ(answer, 2);

    LibraryPtr library(
        ImportProfile(OneGroup({Signature(1, R"(rule tcp, saddr = $LOCALHOST, msg = "from this host")")})));
    pipe.UseNewConfig(library.get());
    const std::vector<uint8_t> frame = Ipv6TwinOf(BuildFrame(TcpFrame(80)));
    const size_t before = log.Events().size();
    int32_t verdict = 0, mark = 0;
    EXPECT_EQ(pipe.InspectPacket("a.exe", frame.data(), static_cast<int32_t>(frame.size()), 1, 0, 0, &verdict,
                                 &mark),
              0);
    EXPECT_EQ(log.Events().size(), before + 1) << "the frame from the kept address matches";
    EXPECT_EQ(VorlaneSetLocalIpv6Addresses(&pipe, three, 3), 0) << "with memory it takes the new ones";
}

}  // namespace
