// Rules that name the local host through LOCALHOST: the addresses come from the host's network table,
// and CheckAddressChange recompiles when their sum changes.
#include <gtest/gtest.h>

#include "doubles/local_addresses.h"
#include "e2e_support.h"

namespace {

// Checks which source addresses a rule with $LOCALHOST matches as the host's network table
// changes. A test fills the table, configures the pipe, and offers TCP frames from chosen sources.
// Later tests alter the table and call CheckAddressChange, then judge by the debug line and the
// changed matches whether the rules were compiled again. A test that sets no addresses before
// configuring works with kLocalAddress, which the base fixture adds.
class Addresses : public EndToEnd {
  protected:
    static ProfileSpec FromLocalhost() {
        return OneGroup({Signature(1, "rule tcp, saddr = $LOCALHOST, msg = \"from the local host\"")});
    }
    // Offer presets the mark to kUntouchedMark (-9), so a 0 here was written by the pipe. The rule
    // names no port, so 80 plays no part in the result.
    bool MatchesFrom(uint32_t source) {
        FrameSpec frame = Tcp(80);
        frame.source = source;
        return Offer(frame).mark == 0;
    }
    static constexpr uint32_t kMaxIpListLineCount = 1;
};

TEST_F(Addresses, WithoutAddressesLocalhostIsTheLoopback) {
    SetAddresses(network, {});
    Configure(FromLocalhost());
    EXPECT_TRUE(MatchesFrom(0x7F000001));
    EXPECT_FALSE(MatchesFrom(0xC0A80005));
}

TEST_F(Addresses, TwoAddressesBothCount) {
    SetAddresses(network, {0xC0A80005, 0x0A010203});
    Configure(FromLocalhost());
    EXPECT_TRUE(MatchesFrom(0xC0A80005));
    EXPECT_TRUE(MatchesFrom(0x0A010203));
    EXPECT_FALSE(MatchesFrom(0x0A010204));
    EXPECT_FALSE(MatchesFrom(0x7F000001));
}

TEST_F(Addresses, OnlyTheFirstSixteenOfSeventeenCount) {
    std::vector<uint32_t> addresses;
    for (uint32_t i = 1; i <= 17; ++i) addresses.push_back(0x0A000000 + i);
    SetAddresses(network, addresses);
    Configure(FromLocalhost());
    EXPECT_EQ(debug.Count("Vorlane : get more ip address list than MAX_IP_LIST\n"), kMaxIpListLineCount);
    EXPECT_TRUE(MatchesFrom(0x0A000001));
    EXPECT_TRUE(MatchesFrom(0x0A000010));
    EXPECT_FALSE(MatchesFrom(0x0A000011));
}

TEST_F(Addresses, CheckAddressChangeBeforeConfigurationDoesNothing) {
    pipe->CheckAddressChange();
    EXPECT_EQ(network.CallCount(), 0u);
}

TEST_F(Addresses, ANewSumRecompilesAndASwapDoesNot) {
    SetAddresses(network, {0x0A000001, 0x0A000002});
    Configure(FromLocalhost());
    EXPECT_TRUE(MatchesFrom(0x0A000002));

    // The same two addresses in the other order: the sum stays 0x14000003, so no reload is due.
    SetAddresses(network, {0x0A000002, 0x0A000001});
    pipe->CheckAddressChange();
    EXPECT_FALSE(debug.Contains("*** Ip address changed , IDS Use New Config\n"));

    // Now the sum is 0x14000004, one more than before, which triggers the reload.
    SetAddresses(network, {0x0A000001, 0x0A000003});
    pipe->CheckAddressChange();
    EXPECT_TRUE(debug.Contains("*** Ip address changed , IDS Use New Config\n"));
    EXPECT_TRUE(MatchesFrom(0x0A000003));
    EXPECT_FALSE(MatchesFrom(0x0A000002));

    // Same sum as the last reload: nothing more happens.
    debug.Clear();
    pipe->CheckAddressChange();
    EXPECT_FALSE(debug.Contains("*** Ip address changed , IDS Use New Config\n"));
}

TEST_F(Addresses, AFailingNetworkTableReachesTheHost) {
    Configure(FromLocalhost());
    // The failure is set only after Configure, so the rules already exist when reading the table
    // fails.
    network.SetResult(-1);
    EXPECT_EQ(ThrownReason([&] { pipe->CheckAddressChange(); }), "failed to get network table");
    EXPECT_TRUE(MatchesFrom(kLocalAddress)) << "the rules stay";
}

TEST_F(Addresses, FormerLinkTargetsMatchAfterARecompile) {
    SignatureSpec source = Signature(1, "rule tcp, dest = (80), msg = \"source\"");
    source.links = {SignatureId(2)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
    target.expirationTime = 1000;
    Configure(OneGroup({source, target}));
    Offer(Tcp(81));
    EXPECT_EQ(Matches("target"), 0u);

    // Neither rule uses $LOCALHOST; the new address serves only to force the recompile.
    SetAddresses(network, {0x0A0000FE});
    pipe->CheckAddressChange();
    Offer(Tcp(81));
    EXPECT_EQ(Matches("target"), 1u);
    g_hostTicks += 100000;
    Offer(Tcp(81));
    EXPECT_EQ(Matches("target"), 2u) << "and no longer expires";
}

}  // namespace
