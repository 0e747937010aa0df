// The reload that every compile goes through: the fold table, the LOCALHOST variable built from the
// local addresses, and CheckAddressChange recompiling when the addresses' sum changes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "doubles/local_addresses.h"
#include "engine/rules.h"
#include "pipe_fixture.h"

namespace {

class Reload : public PipeTest {
  protected:
    std::string LocalhostValue() const { return LocalhostValue(*pipe); }
    static std::string LocalhostValue(const CTrafficPipe& of) {
        for (IDS_VARIABLE* variable = of.Rules().variables; variable != nullptr; variable = variable->next) {
            if (variable->name != nullptr && std::strcmp(variable->name, "LOCALHOST") == 0) {
                return variable->value != nullptr ? variable->value : "<null>";
            }
        }
        return "<none>";
    }
    static ProfileSpec FromLocalhost() { return OneGroup({Signature(1, "rule tcp, saddr = $LOCALHOST")}); }
};

TEST_F(Reload, LocalhostListsTheHostsAddresses) {
    struct Case {
        const char* name;
        std::vector<uint32_t> addresses;
        std::string value;
        uint32_t sum;
    } cases[] = {
        {"none", {}, "(127.0.0.1/32)", 0},
        {"two",
         {0xC0A80005, 0x0A010203},
         "(192.168.0.5/32,10.1.2.3/32)",
         NetAddress(0xC0A80005) + NetAddress(0x0A010203)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAddresses(network, c.addresses);
        CTrafficPipe fresh(&log, &network, nullptr);
        LibraryPtr library(ImportProfile(FromLocalhost()));
        fresh.UseNewConfig(library.get());
        EXPECT_EQ(LocalhostValue(fresh), c.value);
        EXPECT_EQ(fresh.AddressSum(), c.sum);
    }
}

TEST_F(Reload, SeventeenAddressesUseTheFirstSixteen) {
    std::vector<uint32_t> addresses;
    std::string expected = "(";
    for (uint32_t i = 1; i <= 17; ++i) {
        addresses.push_back(0x0A000000 + i);
        if (i <= 16) expected += (i > 1 ? ",10.0.0." : "10.0.0.") + std::to_string(i) + "/32";
    }
    SetAddresses(network, addresses);
    Configure(FromLocalhost());
    EXPECT_EQ(LocalhostValue(), expected + ")");
    EXPECT_EQ(debug.Count("Vorlane : get more ip address list than MAX_IP_LIST\n"), 1u);
}

TEST_F(Reload, TheFoldTableIsFilledForEveryCompile) {
    for (bool recompile : {false, true}) {
        SCOPED_TRACE(recompile ? "after an address change" : "after the configuration");
        if (recompile) {
            SetAddresses(network, {0x0A000001});
            CheckAddressChange();
        } else {
            Configure(FromLocalhost());
        }
        ASSERT_NE(pipe->Rules().tcpRules, nullptr);
        for (uint32_t c = 0; c < 256; ++c) {
            const uint32_t expected = c >= 'a' && c <= 'z' ? c - 32 : c;
            ASSERT_EQ(pipe->Rules().foldTable[c], expected) << c;
        }
    }
}

TEST_F(Reload, NothingToReloadBeforeTheFirstRuleText) {
    EXPECT_EQ(pipe->ReloadRules(), 0);
    CheckAddressChange();
    EXPECT_EQ(network.CallCount(), 0u);
    EXPECT_TRUE(debug.lines.empty());
}

TEST_F(Reload, ADifferentSumRecompilesWithTheNewAddresses) {
    SetAddresses(network, {0x0A000001, 0x0A000002});
    Configure(FromLocalhost());
    debug.lines.clear();

    SetAddresses(network, {0x0A000001, 0x0A000003});
    CheckAddressChange();
    EXPECT_TRUE(debug.Contains("*** Ip address changed , IDS Use New Config\n"));
    EXPECT_EQ(LocalhostValue(), "(10.0.0.1/32,10.0.0.3/32)");
    EXPECT_EQ(pipe->AddressSum(), NetAddress(0x0A000001) + NetAddress(0x0A000003));
    FrameSpec frame;
    frame.source = 0x0A000003;
    EXPECT_EQ(Offer(frame).result, 0);
    EXPECT_EQ(log.EventCount(), 1u);
}

TEST_F(Reload, ASwapOfAddressesIsNotNoticed) {
    SetAddresses(network, {0x0A000001, 0x0A000002});
    Configure(FromLocalhost());
    debug.lines.clear();
    SetAddresses(network, {0x0A000002, 0x0A000001});
    CheckAddressChange();
    EXPECT_TRUE(debug.lines.empty());
    EXPECT_EQ(LocalhostValue(), "(10.0.0.1/32,10.0.0.2/32)") << "no recompile";
    EXPECT_EQ(pipe->LocalAddresses()[0], NetAddress(0x0A000002)) << "but the list is refreshed";
}

TEST_F(Reload, AFailingRefreshKeepsTheRulesAndReleasesTheLock) {
    Configure(FromLocalhost());
    network.SetResult(-1);
    EXPECT_EQ(ThrownReason([&] { CheckAddressChange(); }), "failed to get network table");
    EXPECT_NE(pipe->Rules().tcpRules, nullptr);
    network.SetResult(0);
    std::thread other([&] { pipe->CheckAddressChange(); });  // the lock was released
    other.join();
}

TEST_F(Reload, FormerLinkTargetsMatchAfterAnAddressChange) {
    SignatureSpec source = Signature(1, "rule tcp, dest = (80)");
    source.links = {SignatureId(2)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
    target.expirationTime = 1000;
    Configure(OneGroup({source, target}));
    FrameSpec toTarget;
    toTarget.destinationPort = 81;
    EXPECT_EQ(Offer(toTarget).verdict, IDS_VERDICT_PASS);
    EXPECT_EQ(log.EventCount(), 0u) << "dormant";

    SetAddresses(network, {0x0A0000FE});
    CheckAddressChange();
    EXPECT_EQ(pipe->Rules().linked.rules, nullptr);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 1)->linkCount, 0u);
    EXPECT_EQ(Offer(toTarget).result, 0);
    ASSERT_EQ(log.EventCount(), 1u);
    EXPECT_EQ(log.Events()[0].message.text, "target");
}

}  // namespace
