// The host extensions seen through libvorlane.so: the last match of a pipe on the calling thread with
// its signature's identity and the frame's addresses, and the per-rule test counters.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "e2e_support.h"
#include "vorlane/match_info.h"
#include "vorlane/rule_profile.h"

namespace {

// Frames are inspected on one or more pipes, and the tests then ask the library what it remembers
// of them. A match record is kept per thread and per pipe: the next InspectPacket on that pipe
// replaces it, a new configuration voids it, and reading does not use it up. The rule counters
// belong to the pipe instead and run only while profiling is on. Both queries answer 0 with data,
// 1 when there is nothing to tell and -1 for a null argument. Rule numbers start at 1 and run on
// through the groups in order.
class MatchInfo : public EndToEnd {
  protected:
    // Two groups, so that a rule number crosses a group boundary: rule 3 is "DNS" in "Second".
    static ProfileSpec TwoGroups() {
        ProfileSpec profile;
        GroupSpec first;
        first.name = "First";
        first.signatures = {Signature(1, R"(rule tcp, dest = (80), content = "GET", msg = "web")"),
                            Signature(2, R"(rule tcp, dest = (8080), msg = "other web")")};
        first.signatures[0].name = "Web GET";
        GroupSpec second;
        second.name = "Second";
        second.signatures = {Signature(3, R"(rule udp, dest = (53), msg = "dns")"),
                             Signature(4, R"(rule icmp, msg = "ping")")};
        second.signatures[0].name = "DNS";
        second.signatures[1].name = "Ping";
        profile.groups = {first, second};
        return profile;
    }
    static FrameSpec Udp(uint16_t port) {
        FrameSpec frame;
        frame.protocol = 17;
        // The expectations for UDP frames name this source port, so the two must change together.
        frame.sourcePort = 5353;
        frame.destinationPort = port;
        return frame;
    }
};

TEST_F(MatchInfo, TellsTheSignatureTheRuleAndTheFramesOwnAddressesAndPorts) {
    Configure(TwoGroups());
    const struct {
        const char* name;
        FrameSpec frame;
        uint32_t rule;
        const char* signature;
        const char* group;
        uint8_t protocol;
        uint16_t sourcePort, destinationPort;
    } cases[] = {
        {"tcp", Tcp(80, "GET / HTTP/1.0"), 1, "Web GET", "First", 6, 40000, 80},
        {"udp in the second group", Udp(53), 3, "DNS", "Second", 17, 5353, 53},
        {"icmp has no ports",
         [] {
             FrameSpec f;
             f.protocol = 1;
             return f;
         }(),
         4, "Ping", "Second", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t direction : {0, 1}) {  // the frame's own addresses, whichever way it goes
            ASSERT_EQ(Offer(c.frame, direction).mark, 0);
            // Zeroed for every frame, so that no field left over from the previous answer can
            // satisfy a check.
            VorlaneMatchInfo info{};
            ASSERT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
            EXPECT_EQ(info.ruleNumber, c.rule);
            // The rule number can stand in for the id only because TwoGroups numbers its
            // signatures 1 to 4 in the order of the rules.
            EXPECT_EQ(std::string(info.signatureId), SignatureId(c.rule));
            EXPECT_STREQ(info.signatureName, c.signature);
            EXPECT_STREQ(info.groupName, c.group);
            EXPECT_EQ(info.protocol, c.protocol);
            // Addresses come back in network byte order, while the frame spec holds them in host
            // order. Ports need no conversion: 80 is compared as 80.
            EXPECT_EQ(info.sourceAddress, htonl(c.frame.source));
            EXPECT_EQ(info.destinationAddress, htonl(c.frame.destination));
            EXPECT_EQ(info.sourcePort, c.sourcePort);
            EXPECT_EQ(info.destinationPort, c.destinationPort);
        }
    }
}

TEST_F(MatchInfo, NothingToTellAfterAMissANewConfigurationOrOnAnotherThread) {
    VorlaneMatchInfo info{};
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 1) << "never inspected";
    Configure(TwoGroups());
    ASSERT_EQ(Offer(Udp(53)).mark, 0);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 0) << "the record stays until the next InspectPacket";

    // The calling thread holds a valid record at this moment, so the 1 seen by the new thread
    // shows that records are not shared.
    std::thread other([&] {
        VorlaneMatchInfo theirs{};
        EXPECT_EQ(VorlaneGetMatchInfo(pipe, &theirs), 1) << "each thread has its own record";
    });
    other.join();

    // A miss overwrites the record of the earlier match instead of leaving it in place.
    ASSERT_EQ(Offer(Tcp(9999)).mark, kUntouchedMark);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 1) << "the last frame matched nothing";
    ASSERT_EQ(Offer(Udp(53)).mark, 0);
    // The same profile is configured again, and the record is void even so: what counts is the new
    // configuration, not whether its rules differ.
    Configure(TwoGroups());
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 1) << "rule numbers of the old configuration";

    EXPECT_EQ(VorlaneGetMatchInfo(nullptr, &info), -1);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, nullptr), -1);
}

TEST_F(MatchInfo, ARecordBelongsToItsPipe) {
    Configure(TwoGroups());
    ASSERT_EQ(Offer(Udp(53)).mark, 0);
    // A second pipe with the same frames: its misses do not touch the first pipe's record.
    CRecordingLog otherLog;
    // This pipe gets its own log and no configuration. It has not inspected anything yet, so the
    // first query on it answers 1 although the fixture's pipe has a match.
    ITavTrafficPipeEx_IDS* other = TavCreateTrafficPipeEx_IDS(nullptr, &otherLog, &network, nullptr);
    ASSERT_NE(other, nullptr);
    VorlaneMatchInfo info{};
    EXPECT_EQ(VorlaneGetMatchInfo(other, &info), 1);
    int32_t verdict = 0, mark = 0;
    std::vector<uint8_t> frame = BuildFrame(Tcp(9999));
    other->InspectPacket(nullptr, frame.data(), static_cast<int32_t>(frame.size()), 0, 0, 0, &verdict, &mark);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
    EXPECT_EQ(info.ruleNumber, 3u);
    // The pipe was given the address of otherLog, so it is deleted while that local object still
    // exists.
    TavDeleteTrafficPipeEx_IDS(other);
}

// A thread holds eight records, and a ninth pipe takes the place of the one inspected longest ago.
// In the first round the fixture's pipe and seven others fill all eight places, so its record
// survives. In the second round eight others follow it and its record is lost.
TEST_F(MatchInfo, AThreadKeepsTheRecordsOfItsEightMostRecentPipes) {
    Configure(TwoGroups());
    std::vector<uint8_t> frame = BuildFrame(Udp(53));
    std::vector<ITavTrafficPipeEx_IDS*> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr));
    auto touch = [&](ITavTrafficPipeEx_IDS* other) {  // unconfigured: answers -1, but takes a record
        int32_t verdict = 0, mark = 0;
        other->InspectPacket(nullptr, frame.data(), static_cast<int32_t>(frame.size()), 0, 0, 0, &verdict,
                             &mark);
    };
    VorlaneMatchInfo info{};
    ASSERT_EQ(Offer(Udp(53)).mark, 0);
    for (int i = 0; i < 7; ++i) touch(others[static_cast<size_t>(i)]);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 0) << "seven other pipes since";
    // Inspecting again makes this pipe the most recent one, so the count of other pipes starts
    // afresh.
    ASSERT_EQ(Offer(Udp(53)).mark, 0);
    // The first seven already have records and only become newer than the fixture's pipe. The
    // eighth needs a place, and by then that pipe is the oldest.
    for (ITavTrafficPipeEx_IDS* other : others) touch(other);
    EXPECT_EQ(VorlaneGetMatchInfo(pipe, &info), 1) << "eight other pipes since: the oldest record went";
    for (ITavTrafficPipeEx_IDS* other : others) TavDeleteTrafficPipeEx_IDS(other);
}

// Two threads inspect on one pipe at the same time, one matching only rule 1 and the other only
// rule 3. A record shared between them would sooner or later show a thread the other one's number.
TEST_F(MatchInfo, ConcurrencyEachThreadReadsTheMatchOfItsOwnLastFrame) {
    Configure(TwoGroups());
    auto inspectAndRead = [&](const FrameSpec& spec, uint32_t rule) {
        std::vector<uint8_t> frame = BuildFrame(spec);
        for (int i = 0; i < 2000; ++i) {
            int32_t verdict = 0, mark = 1;
            pipe->InspectPacket(nullptr, frame.data(), static_cast<int32_t>(frame.size()), 1, 0, 0, &verdict,
                                &mark);
            VorlaneMatchInfo info{};
            if (VorlaneGetMatchInfo(pipe, &info) != 0 || info.ruleNumber != rule) {
                ADD_FAILURE() << "thread of rule " << rule << " read rule " << info.ruleNumber;
                // Stopping at the first wrong answer keeps one fault from being reported up to
                // 2000 times.
                return;
            }
        }
    };
    std::thread web(inspectAndRead, Tcp(80, "GET /"), 1u);
    std::thread dns(inspectAndRead, Udp(53), 3u);
    web.join();
    dns.join();
}

TEST_F(MatchInfo, RuleProfileCountsTheRulesTriedOnlyWhileOn) {
    Configure(TwoGroups());
    VorlaneRuleProfile profile{};
    EXPECT_EQ(VorlaneRuleProfileOf(pipe, 1, &profile), 1) << "off";
    ASSERT_EQ(VorlaneProfileRules(pipe, 1), 0);
    // Frames that match: a prefilter may skip a rule whose content is absent, but never one that matches.
    for (int i = 0; i < 4; ++i) Offer(Tcp(80, "GET /"));
    // One frame for the second group, so that rule 3 gets a count of its own, apart from the four
    // of rule 1.
    Offer(Udp(53));
    ASSERT_EQ(VorlaneRuleProfileOf(pipe, 1, &profile), 0);
    EXPECT_EQ(profile.tried, 4u);
    EXPECT_STREQ(profile.signatureName, "Web GET");
    EXPECT_STREQ(profile.groupName, "First");
    EXPECT_EQ(std::string(profile.signatureId), SignatureId(1));
    ASSERT_EQ(VorlaneRuleProfileOf(pipe, 2, &profile), 0);
    // The frames went to port 80, and a rule ruled out by its port does not count as tried.
    EXPECT_EQ(profile.tried, 0u) << "port 8080 only";
    ASSERT_EQ(VorlaneRuleProfileOf(pipe, 3, &profile), 0);
    EXPECT_EQ(profile.tried, 1u);
    EXPECT_STREQ(profile.groupName, "Second");
    // Numbers outside 1 to 4 are answered like profiling that is off, with 1 and not with -1.
    EXPECT_EQ(VorlaneRuleProfileOf(pipe, 5, &profile), 1) << "four rules";
    EXPECT_EQ(VorlaneRuleProfileOf(pipe, 0, &profile), 1);

    // Profiling itself stays on across a new configuration: the query still answers 0, and only
    // the counts return to zero.
    Configure(TwoGroups());
    ASSERT_EQ(VorlaneRuleProfileOf(pipe, 1, &profile), 0);
    EXPECT_EQ(profile.tried, 0u) << "a new configuration restarts the counters";
    ASSERT_EQ(VorlaneProfileRules(pipe, 0), 0);
    // Offered while profiling is off, this frame must not show up in the count read after it is
    // switched on again.
    Offer(Tcp(80, "GET /"));
    EXPECT_EQ(VorlaneRuleProfileOf(pipe, 1, &profile), 1);
    EXPECT_EQ(VorlaneProfileRules(nullptr, 1), -1);

    // Another pipe that does not profile neither stops nor takes over this pipe's counters.
    ASSERT_EQ(VorlaneProfileRules(pipe, 1), 0);
    ITavTrafficPipeEx_IDS* other = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr);
    other->UseNewConfig(Import(TwoGroups()));  // the process's engine now holds its compile
    // The frame goes to the fixture's pipe after the other pipe has been configured. Its count
    // must come to exactly 1, from this frame alone.
    Offer(Tcp(80, "GET /"));
    ASSERT_EQ(VorlaneRuleProfileOf(pipe, 1, &profile), 0);
    EXPECT_EQ(profile.tried, 1u);
    TavDeleteTrafficPipeEx_IDS(other);
    EXPECT_EQ(VorlaneRuleProfileOf(pipe, 1, nullptr), -1);
}

}  // namespace
