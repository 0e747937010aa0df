// Linked signatures: a target stays dormant until its source matches, and is active only for its
// expiration time or until the source's session has carried its packet number. Only from 1.1.0 on
// (profiles before that: e2e_first_import).
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

class Links : public EndToEnd {
  protected:
    // Source: TCP port 80 with "attack" in the payload; target: TCP port 81.
    ProfileSpec SourceAndTarget(std::optional<int> packets) {
        SignatureSpec source = Signature(1, "rule tcp, dest = (80), content = \"attack\", msg = \"source\"");
        source.links = {SignatureId(2)};
        SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
        target.expirationTime = 5000;
        target.expirationPackets = packets;
        return OneGroup({source, target});
    }
    bool TargetMatches() {
        const size_t before = Matches("target");
        Offer(Tcp(81));
        return Matches("target") > before;
    }
    void Arm() {
        ASSERT_EQ(Offer(Tcp(80, "an attack")).mark, 0);
        ASSERT_EQ(Matches("source") > 0, true);
    }
};

TEST_F(Links, TheTargetIsDormantUntilTheSourceMatches) {
    Configure(SourceAndTarget(std::nullopt));
    EXPECT_FALSE(TargetMatches());
    EXPECT_EQ(Offer(Tcp(80, "harmless")).mark, kUntouchedMark);
    EXPECT_FALSE(TargetMatches());
    Arm();
    EXPECT_TRUE(TargetMatches());
    EXPECT_TRUE(TargetMatches()) << "stays armed within its time";
}

TEST_F(Links, AnArmedTargetExpiresAfterItsTime) {
    Configure(SourceAndTarget(std::nullopt));
    Arm();
    g_hostTicks += 4999;
    EXPECT_TRUE(TargetMatches());
    g_hostTicks += 1;
    EXPECT_FALSE(TargetMatches());
    EXPECT_FALSE(TargetMatches());
    Arm();  // and can be armed again
    EXPECT_TRUE(TargetMatches());
}

TEST_F(Links, TheClockMayWrapWhileArmed) {
    g_hostTicks = 0xFFFFF000u;
    Configure(SourceAndTarget(std::nullopt));
    Arm();
    g_hostTicks += 0x1000 + 100;  // past zero, 4196 ms later
    EXPECT_TRUE(TargetMatches());
    g_hostTicks += 1000;
    EXPECT_FALSE(TargetMatches());
}

TEST_F(Links, AnArmedTargetExpiresWithTheSourceSessionsPackets) {
    Configure(SourceAndTarget(2));
    FrameSpec session = Tcp(80, "an attack");
    session.sourcePort = 40000;
    ASSERT_EQ(Offer(session).mark, 0);

    FrameSpec follow = session;
    follow.payload = "more data";  // same session, does not match the source
    Offer(follow);
    EXPECT_TRUE(TargetMatches()) << "one packet of two";
    FrameSpec otherSession = follow;
    otherSession.sourcePort = 40001;
    Offer(otherSession);
    EXPECT_TRUE(TargetMatches()) << "another session does not count";
    Offer(follow);
    EXPECT_FALSE(TargetMatches()) << "the second packet drops the link";
}

TEST_F(Links, ATargetArmedAgainAfterExpiryCountsAFreshSession) {
    Configure(SourceAndTarget(2));
    FrameSpec session = Tcp(80, "an attack");
    FrameSpec follow = session;
    follow.payload = "more data";
    ASSERT_EQ(Offer(session).mark, 0);
    g_hostTicks += 6000;
    EXPECT_FALSE(TargetMatches());  // expired by time
    Offer(follow);

    ASSERT_EQ(Offer(session).mark, 0);  // armed again: a fresh count of two packets
    Offer(follow);
    EXPECT_TRUE(TargetMatches());
    Offer(follow);
    EXPECT_FALSE(TargetMatches());
}

TEST_F(Links, ADisabledLinkedSignatureStaysDormantAndArmsNothing) {
    ProfileSpec profile = SourceAndTarget(std::nullopt);
    profile.groups[0].signatures[0].enable = 0;
    Configure(profile);
    EXPECT_EQ(Offer(Tcp(80, "an attack")).mark, kUntouchedMark);
    EXPECT_TRUE(TargetMatches()) << "no enabled signature links to it, so it is not held back";
}

// A library of `count` signatures, each linked to the next, on ports from 1000 on.
ProfileSpec ChainOfLinks(unsigned count) {
    std::vector<SignatureSpec> signatures;
    for (unsigned i = 0; i < count; ++i) {
        SignatureSpec signature =
            Signature(100 + i, "rule tcp, dest = (" + std::to_string(1000 + i) + "), msg = \"chain\"");
        signature.links = {SignatureId(100 + (i + 1) % count)};
        signature.expirationTime = 1000;
        signatures.push_back(signature);
    }
    return OneGroup(signatures);
}

// An import that is not configured must not change what the configured library does: the armed target
// of the configured library expires and stays silent (the link array once took its length from the
// last import's count and was read past its end here).
TEST_F(Links, AnImportWithMoreLinksDoesNotDisturbTheConfiguredLinks) {
    Configure(SourceAndTarget(std::nullopt));
    Arm();
    Import(ChainOfLinks(64));
    g_hostTicks += 6000;
    EXPECT_FALSE(TargetMatches());
    EXPECT_FALSE(TargetMatches());
    Arm();
    EXPECT_TRUE(TargetMatches()) << "armed again as before";
}

// Libraries imported in either order configure alike: the link scan reads the library it is given.
TEST_F(Links, TheLibraryImportedLastDoesNotDecideTheLinks) {
    ProfileSpec twoLinks = SourceAndTarget(std::nullopt);
    SignatureSpec second = Signature(3, "rule tcp, dest = (82), content = \"attack\", msg = \"second\"");
    second.links = {SignatureId(2)};
    twoLinks.groups[0].signatures.push_back(second);
    const ProfileSpec others[] = {SourceAndTarget(std::nullopt),
                                  OneGroup({Signature(9, "rule tcp, dest = (90), msg = \"plain\"")})};
    for (const ProfileSpec& other : others) {
        for (bool otherFirst : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "links in the other library: " << other.groups[0].signatures.size() - 1
                         << ", imported first: " << otherFirst);
            if (otherFirst) Import(other);
            IIdsSignatureLib* library = Import(twoLinks);
            if (!otherFirst) Import(other);
            debug.Clear();
            ASSERT_NO_THROW(pipe->UseNewConfig(library));
            EXPECT_FALSE(TargetMatches()) << "dormant until armed";
            Arm();
            EXPECT_TRUE(TargetMatches());
            g_hostTicks += 6000;
            EXPECT_FALSE(TargetMatches());
            FrameSpec bySecond = Tcp(82, "attack");
            ASSERT_EQ(Offer(bySecond).mark, 0);
            EXPECT_TRUE(TargetMatches()) << "the second linked signature arms it too";
            g_hostTicks += 6000;
        }
    }
}

}  // namespace
