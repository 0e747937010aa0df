// The engine-state object: everything a compile, a match and a failed compile leave behind is gone after
// one Reset.
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "engine/compiler_testing.h"
#include "engine/link_activation.h"
#include "engine/matcher.h"
#include "engine/port_tables.h"
#include "frame_builder.h"

namespace {

TEST(EngineState, OneResetReturnsEveryPartToItsStateAtLoad) {
    // The folding table is filled by hand, because the stored pattern "ABC" could not match the
    // payload "xxabcxx" without it.
    for (int c = 0; c < 256; ++c) g_idsFoldTable[c] = static_cast<uint8_t>(std::toupper(c));
    ASSERT_EQ(IdsCompileRules("var P = (80); rule tcp, dest = $P, content = \"abc\", msg = t;"
                              "rule udp, app = \"a.exe\", msg = u; rule icmp, msg = i;"),
              1);
    // Room for one linked rule, which the next call takes up, so that Reset has an array and a
    // count to clear.
    ASSERT_TRUE(IdsAllocateLinkedRules(1));
    ASSERT_TRUE(IdsAppendLinkedRule(g_idsTcpRules));
    const std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, "xxabcxx"));
    // The match fills the packet record and makes the search allocate its buffers.
    ASSERT_NE(IdsMatchPacket(nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0), nullptr);
    EXPECT_EQ(IdsCompileRules("rule tcpx, msg = x;"), 0);  // records an error and releases the rules
    ASSERT_TRUE(IdsErrorRecorded());
    // The failed compile has released the first rules, so a new one is needed for Reset to have
    // any to remove.
    ASSERT_EQ(IdsCompileRules("rule tcp, dest = (80), content = \"abc\";"), 1);

    g_idsEngine.Reset();

    EXPECT_EQ(g_idsTcpRules, nullptr);
    EXPECT_EQ(g_idsUdpRules, nullptr);
    EXPECT_EQ(g_idsIcmpRules, nullptr);
    EXPECT_EQ(g_idsVariables, nullptr);
    EXPECT_EQ(g_idsTcpPortTable, nullptr);
    EXPECT_EQ(g_idsUdpPortTable, nullptr);
    EXPECT_EQ(g_idsTcpCandidateArrays.Count(), 0u);
    EXPECT_EQ(g_idsUdpAppHashes.Count(), 0u);
    EXPECT_EQ(g_idsLinkedRules, nullptr);
    EXPECT_EQ(g_idsEngine.linked.count, 0u);
    EXPECT_FALSE(IdsErrorRecorded());
    EXPECT_STREQ(IdsLastErrorText(), "");
    EXPECT_EQ(g_idsPacket.ipHeader, nullptr);
    // The entry held 'A' before; a zero shows that the whole object was reset and not just its
    // pointers.
    EXPECT_EQ(g_idsFoldTable[static_cast<unsigned char>('a')], 0);
    for (const IDS_SCRATCH& buffer : g_idsEngine.formBytes) EXPECT_EQ(buffer.data, nullptr);
    for (const IDS_SCRATCH& buffer : g_idsEngine.nextPositions) EXPECT_EQ(buffer.data, nullptr);
    // The array must be gone and not merely empty, so that it can be allocated anew.
    EXPECT_TRUE(IdsAllocateLinkedRules(1)) << "the linked-rule array can be made again";
    IdsFreeLinkedRules();
}

}  // namespace
