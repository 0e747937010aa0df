// Port-to-rule tables: placement of rules by destination port, trial order, sharing of equal arrays,
// the application-hash sets, the table-size lines, release, and the fast build checked against a plain
// per-port build on random rule sets.
#include "engine/port_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/link_activation.h"
#include "engine/rules.h"
#include "platform/platform.h"

namespace {

// Shorthand for one entry of a rule's port list; HandRules::Dest copies the three values into an
// IDS_PORT_RANGE, so a test can write its ports inline.
struct PortEntry {
    uint16_t low;
    uint16_t high;
    uint32_t kind;
};
// The kind makes this a single port; high stays 0 because the plain build compares a single entry
// by low alone.
PortEntry Single(uint16_t port) {
    return {port, 0, IDS_PORT_SINGLE};
}
// Both ends belong to the range. The order of low and high goes unchecked, which lets a test build
// a reversed range.
PortEntry Range(uint16_t low, uint16_t high) {
    return {low, high, IDS_PORT_RANGE_KIND};
}

// Hand-built TCP and UDP rules, appended to the lists of the object's rule set and released with it.
class HandRules {
  public:
    // The tables go first, while the rules still exist. The rules belong to rules_, which is
    // destroyed before set because it is declared after it, so the two list heads are cleared to
    // leave no dangling pointers in set.
    ~HandRules() {
        IdsFreePortTables(set);
        set.tcpRules = nullptr;
        set.udpRules = nullptr;
    }

    IDS_RULE_SET set;

    // The rule starts zeroed, so until Dest is called it has no destination and stands in every
    // port. It is linked at the tail: list order equals the order of the Add calls, and the
    // expected trial orders depend on that.
    IDS_RULE* Add(uint32_t protocol, const std::string& name) {
        rules_.push_back(std::make_unique<IDS_RULE>());
        IDS_RULE* rule = rules_.back().get();
        *rule = IDS_RULE{};
        rule->protocol = protocol;
        rule->initialState = IDS_RULE_ALWAYS_ACTIVE;
        // msg points into the string kept in names_. A deque leaves its elements in place when it
        // grows at the end; a vector would move short strings and break the pointer.
        rule->msg = names_.emplace_back(name).data();
        IDS_RULE** head = protocol == IDS_PROTO_TCP ? &set.tcpRules : &set.udpRules;
        while (*head != nullptr) head = &(*head)->next;
        *head = rule;
        return rule;
    }

    // Setting the DEST mask bit is what makes the ports count: the builds test the bit, and a rule
    // without it is a candidate for every port. The masks are per protocol, so the bit goes into
    // the half that matches the rule.
    void Dest(IDS_RULE* rule, std::initializer_list<PortEntry> entries) {
        // tail is the address of the link to fill next, so the entries of one call are chained in
        // argument order without a special case for the first.
        IDS_PORT_RANGE** tail = rule->protocol == IDS_PROTO_TCP ? &rule->tcp.dstPorts : &rule->udp.dstPorts;
        if (rule->protocol == IDS_PROTO_TCP) rule->tcp.tcpMask |= IDS_TCP_DEST;
        if (rule->protocol == IDS_PROTO_UDP) rule->udp.udpMask |= IDS_UDP_DEST;
        for (const PortEntry& entry : entries) {
            ports_.push_back(
                std::make_unique<IDS_PORT_RANGE>(IDS_PORT_RANGE{entry.low, entry.high, entry.kind, nullptr}));
            *tail = ports_.back().get();
            tail = &(*tail)->next;
        }
    }

    // Puts the name at the front, so the list runs from the newest to the oldest: hashes 7 then 9
    // are read as 9, 7. Every entry has the same file name; the tests tell them apart by hash.
    void App(IDS_RULE* rule, uint32_t hash) {
        apps_.push_back(std::make_unique<IDS_APP_NAME>(
            IDS_APP_NAME{names_.emplace_back("app.exe").data(), hash, rule->appList}));
        rule->appList = apps_.back().get();
    }

  private:
    std::vector<std::unique_ptr<IDS_RULE>> rules_;
    std::vector<std::unique_ptr<IDS_PORT_RANGE>> ports_;
    std::vector<std::unique_ptr<IDS_APP_NAME>> apps_;
    std::deque<std::string> names_;
};

// "C D A": the names of the rules of one port's candidate array, in trial order.
std::string Describe(IDS_CANDIDATE_ARRAY* table, uint32_t port) {
    std::string text;
    // Both stops are needed: a null slot ends the rules of an array with unused slots, and the end
    // marker is a non-null pointer that must not be read as a rule.
    for (IDS_RULE** slot = table[port]; *slot != nullptr && !IdsIsCandidatesEnd(*slot); ++slot) {
        if (!text.empty()) text += ' ';
        text += (*slot)->msg;
    }
    return text;
}

// True for a real rule pointer. A null check alone would let the end marker through, since it is a
// special non-null value.
bool IsRuleSlot(const IDS_RULE* slot) {
    return slot != nullptr && !IdsIsCandidatesEnd(slot);
}

// Sink with the signature the platform layer expects; context is the line vector that SetUp
// registered, so each debug line is kept in the order it was written.
void CaptureDebugString(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

class PortTablesTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDebugStringSink(CaptureDebugString, &lines_); }
    // Runs before the members are destroyed, so the sink is gone before lines_ disappears and
    // before the HandRules destructor frees the tables.
    void TearDown() override { platform::SetDebugStringSink(nullptr, nullptr); }

    HandRules rules_;
    IDS_RULE_SET& rules = rules_.set;
    std::vector<std::string> lines_;
};

TEST_F(PortTablesTest, WithoutRulesOfAProtocolItsTableIsNull) {
    rules_.Dest(rules_.Add(IDS_PROTO_UDP, "U"), {Single(53)});
    IdsBuildPortTables(rules);
    EXPECT_EQ(rules.tcpPorts.table, nullptr);
    ASSERT_NE(rules.udpPorts.table, nullptr);
    EXPECT_EQ(rules.tcpPorts.ruleCount, 0u);
    EXPECT_EQ(rules.udpPorts.ruleCount, 1u);
    // UDP is reported first. One rule gives two distinct arrays, the empty one and the one for
    // port 53, counted as 2 arrays * (1 rule + 1 end slot) * 4 bytes = 16.
    EXPECT_EQ(lines_, (std::vector<std::string>{"p2r mem: udp_tbl(2)-(16)bytes\n",
                                                "p2r mem: tcp_tbl(0)-(0)bytes\n"}));
}

TEST_F(PortTablesTest, RulesStandInThePortsTheirDestinationNames) {
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "A"), {Single(80)});
    rules_.Add(IDS_PROTO_TCP, "B");  // no dest: every port
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "C"), {Range(1, 1024)});
    IdsBuildPortTables(rules);
    ASSERT_NE(rules.tcpPorts.table, nullptr);
    struct Case {
        uint32_t port;
        // The ports lie on both sides of each edge. At port 79 the slots are {-, B, C}; the hole
        // takes the last rule, giving C B. At port 80 no slot is empty, so list order A B C stays.
        const char* rules;
    } cases[] = {{0, "B"}, {1, "C B"}, {79, "C B"}, {80, "A B C"}, {1024, "C B"}, {1025, "B"}, {65535, "B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(Describe(rules.tcpPorts.table, c.port), c.rules);
    }
    // Every array holds its k rules and the end marker in slot k, and equal arrays are shared.
    ASSERT_EQ(rules.tcpPorts.candidateArrays.Count(), 3u);
    const uint32_t lengths[] = {1, 2, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (uint32_t slot = 0; slot < lengths[i]; ++slot)
            EXPECT_TRUE(IsRuleSlot(rules.tcpPorts.candidateArrays.At(i)[slot]));
        // The marker is compared as a number because it is a reserved value, not the address of a
        // rule.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rules.tcpPorts.candidateArrays.At(i)[lengths[i]]),
                  IDS_CANDIDATES_END);
    }
    // Distinct arrays are numbered by the first port that uses them: B alone at port 0, C B at
    // port 1, and all three rules at port 80.
    EXPECT_EQ(rules.tcpPorts.candidateArrays.At(0), rules.tcpPorts.table[0]);
    EXPECT_EQ(rules.tcpPorts.candidateArrays.At(1), rules.tcpPorts.table[1]);
    EXPECT_EQ(rules.tcpPorts.candidateArrays.At(2), rules.tcpPorts.table[80]);
    EXPECT_EQ(rules.tcpPorts.table[0], rules.tcpPorts.table[65535]);
    EXPECT_EQ(rules.tcpPorts.table[1], rules.tcpPorts.table[1024]);
}

TEST_F(PortTablesTest, PortsNamedByTheSameRulesShareOneArray) {
    IDS_RULE* web = rules_.Add(IDS_PROTO_TCP, "W");
    // A range of one port must act like a single port. W alone holds 8000, so that port needs an
    // array of its own.
    rules_.Dest(web, {Single(80), Single(8080), Range(8000, 8000)});
    // X names the same two ports in reverse order; sharing depends on which rules stand in a port,
    // not on the order of their entries.
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "X"), {Single(8080), Single(80)});
    IdsBuildPortTables(rules);
    EXPECT_EQ(rules.tcpPorts.table[80], rules.tcpPorts.table[8080]);
    EXPECT_NE(rules.tcpPorts.table[80], rules.tcpPorts.table[8000]);
    EXPECT_EQ(Describe(rules.tcpPorts.table, 8000), "W");
    EXPECT_EQ(rules.tcpPorts.table[0], rules.tcpPorts.table[443]);  // no rule: the shared empty array
    EXPECT_EQ(Describe(rules.tcpPorts.table, 443), "");
    // The three are the empty array, W with X for 80 and 8080, and W alone for 8000.
    EXPECT_EQ(rules.tcpPorts.candidateArrays.Count(), 3u);
}

TEST_F(PortTablesTest, TrialOrderOfTheExampleIsCDA) {
    IDS_RULE* a = rules_.Add(IDS_PROTO_TCP, "A");
    rules_.App(a, 4242);
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "B"), {Single(81)});
    rules_.Add(IDS_PROTO_TCP, "C");
    rules_.Add(IDS_PROTO_TCP, "D");
    IdsBuildPortTables(rules);
    EXPECT_EQ(a->appOnly, 1u);
    // Slots {A, -, C, D}: the hole takes D from the back, giving A D C, then app-only A changes
    // places with the last ordinary rule C, giving C D A.
    EXPECT_EQ(Describe(rules.tcpPorts.table, 80), "C D A");
    // With B present there is no hole, so A just changes places with D, and B and C keep their
    // slots.
    EXPECT_EQ(Describe(rules.tcpPorts.table, 81), "D B C A");
}

TEST_F(PortTablesTest, AppOnlyRulesSortBehindAllOthersAndGiveTheirHashes) {
    IDS_RULE* first = rules_.Add(IDS_PROTO_UDP, "a1");
    rules_.App(first, 7);
    rules_.App(first, 9);
    IDS_RULE* second = rules_.Add(IDS_PROTO_UDP, "a2");
    rules_.App(second, 9);
    rules_.Add(IDS_PROTO_UDP, "X");
    IDS_RULE* withDest = rules_.Add(IDS_PROTO_UDP, "Y");
    rules_.App(withDest, 11);
    rules_.Dest(withDest, {Single(53)});
    IdsBuildPortTables(rules);
    // A destination outweighs the application list: Y has both, so it is not app-only and is
    // ordered among the ordinary rules.
    EXPECT_EQ(withDest->appOnly, 0u);
    // Slots {a1, a2, X, Y}: a1 changes places with Y and a2 with X, which also reverses the two
    // app-only rules.
    EXPECT_EQ(Describe(rules.udpPorts.table, 53), "Y X a2 a1");
    EXPECT_EQ(Describe(rules.udpPorts.table, 54), "X a2 a1");
    // Each hash once, in rule and list order; the rule with a dest adds none.
    ASSERT_EQ(rules.udpPorts.appHashes.Count(), 2u);
    EXPECT_EQ(rules.udpPorts.appHashes.At(0), 9u);
    EXPECT_EQ(rules.udpPorts.appHashes.At(1), 7u);
    EXPECT_FALSE(rules.udpPorts.appHashes.Contains(11));
    EXPECT_EQ(rules.tcpPorts.appHashes.Count(), 0u);
}

TEST_F(PortTablesTest, DebugLinesGiveDistinctArraysAndTheirBytes) {
    rules_.Dest(rules_.Add(IDS_PROTO_UDP, "R1"), {Single(53)});
    rules_.Dest(rules_.Add(IDS_PROTO_UDP, "R2"), {Range(1000, 2000)});
    // The four rules share a name but are different rules, so their arrays are distinct. With the
    // empty array that makes 5 * (4 + 1) * 4 = 100 bytes; for UDP it is 3 * (2 + 1) * 4 = 36.
    for (int i = 0; i < 4; ++i) rules_.Dest(rules_.Add(IDS_PROTO_TCP, "T"), {Single(uint16_t(100 + i))});
    IdsBuildPortTables(rules);
    EXPECT_EQ(lines_, (std::vector<std::string>{"p2r mem: udp_tbl(3)-(36)bytes\n",
                                                "p2r mem: tcp_tbl(5)-(100)bytes\n"}));
}

TEST_F(PortTablesTest, ReversedRangesHoldNoPortAndPortZeroIsLiteral) {
    // No port is both at least 90 and at most 80, so the rule stands nowhere. It still has a
    // destination and must not fall back to every port.
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "R"), {Range(90, 80)});
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "Z"), {Single(0)});
    // The range ends at the highest port, where a 16-bit counter stepping past the end would wrap
    // to 0.
    rules_.Dest(rules_.Add(IDS_PROTO_TCP, "E"), {Range(65530, 65535)});
    IdsBuildPortTables(rules);
    EXPECT_EQ(Describe(rules.tcpPorts.table, 85), "");
    EXPECT_EQ(Describe(rules.tcpPorts.table, 0), "Z");
    EXPECT_EQ(Describe(rules.tcpPorts.table, 1), "");
    EXPECT_EQ(Describe(rules.tcpPorts.table, 65535), "E");
}

TEST_F(PortTablesTest, RebuildReplacesAndFreeReleasesEverything) {
    rules_.App(rules_.Add(IDS_PROTO_TCP, "A"), 5);
    rules_.Dest(rules_.Add(IDS_PROTO_UDP, "U"), {Single(53)});
    IdsBuildPortTables(rules);
    IdsBuildPortTables(rules);  // a second build must not keep (or leak) the first one's arrays
    // A has no destination, so one array serves all 65536 ports; an array left over from the first
    // build would make the count 2.
    EXPECT_EQ(rules.tcpPorts.candidateArrays.Count(), 1u);
    EXPECT_EQ(rules.tcpPorts.appHashes.Count(), 1u);
    // Fills the linked-rule storage too, so that the check after IdsFreePortTables shows it is
    // released along with the tables.
    ASSERT_TRUE(IdsAllocateLinkedRules(rules, 1));
    ASSERT_TRUE(IdsAppendLinkedRule(rules, rules.tcpRules));
    IdsFreePortTables(rules);
    EXPECT_EQ(rules.tcpPorts.table, nullptr);
    EXPECT_EQ(rules.udpPorts.table, nullptr);
    EXPECT_EQ(rules.linked.rules, nullptr);
    EXPECT_EQ(rules.tcpPorts.candidateArrays.Count(), 0u);
    EXPECT_EQ(rules.tcpPorts.appHashes.Count(), 0u);
    EXPECT_EQ(rules.udpPorts.candidateArrays.Count(), 0u);
}

TEST_F(PortTablesTest, FreePortTableOfAnEmptyListDoesNothing) {
    rules_.Add(IDS_PROTO_TCP, "A");
    IdsBuildPortTables(rules);
    // The list argument selects the table to free. A null list selects none, so the TCP table must
    // survive until the next call passes its own list.
    IdsFreePortTable(rules, nullptr);
    EXPECT_NE(rules.tcpPorts.table, nullptr);
    IdsFreePortTable(rules, rules.tcpRules);
    EXPECT_EQ(rules.tcpPorts.table, nullptr);
}

TEST_F(PortTablesTest, WithoutMemoryTheTableStaysNull) {
    rules_.Add(IDS_PROTO_TCP, "A");
    // The rule is added before the failure is switched on, and the switch is reset right after the
    // build, so the failure is confined to the build itself.
    platform::SetHeapFailureForTest(true);
    IdsBuildPortTables(rules);
    platform::SetHeapFailureForTest(false);
    EXPECT_EQ(rules.tcpPorts.table, nullptr);
    EXPECT_EQ(rules.tcpPorts.candidateArrays.Count(), 0u);
}

TEST(ValueSetTest, KeepsDistinctValuesInOrderAndGrowsBy80) {
    IdsValueSet<uint32_t> set;
    // Each value from 0 to 99 comes twice. Adding a present value returns true yet changes neither
    // count nor order.
    for (uint32_t i = 0; i < 200; ++i) ASSERT_TRUE(set.Add(i % 100));
    EXPECT_EQ(set.Count(), 100u);
    EXPECT_EQ(set.At(0), 0u);
    EXPECT_EQ(set.At(99), 99u);
    EXPECT_TRUE(set.Contains(42));
    EXPECT_FALSE(set.Contains(100));
    // 100 values fill two blocks of 80; the 161st needs a third one.
    for (uint32_t i = 100; i < 160; ++i) ASSERT_TRUE(set.Add(i));
    // The set now holds 160 values, exactly two full blocks, so the next new value must allocate.
    // The failed Add returns false and leaves the count at 160.
    platform::SetHeapFailureForTest(true);
    EXPECT_TRUE(set.Add(5));  // present: no growth needed
    EXPECT_FALSE(set.Add(160));
    platform::SetHeapFailureForTest(false);
    EXPECT_EQ(set.Count(), 160u);
    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_FALSE(set.Contains(5));
}

// The step is a chain of swaps, not a stable sort, so the expected orders are exact: {a, b, c, d}
// with a and b app-only becomes d, c, b, a, while two app-only rules with nothing ordinary behind
// them stay put.
TEST(OrderCandidatesTest, CompactsFromTheBackThenMovesAppOnlyRulesBehind) {
    IDS_RULE a{}, b{}, c{}, d{};
    a.appOnly = 1;
    b.appOnly = 1;
    IDS_RULE* end = IdsCandidatesEndMarker();
    struct Case {
        std::vector<IDS_RULE*> in;
        std::vector<IDS_RULE*> out;
    } cases[] = {
        {{&a, nullptr, &c, &d, end}, {&c, &d, &a, nullptr, end}},
        {{nullptr, nullptr, &c, &d, end}, {&d, &c, nullptr, nullptr, end}},
        {{&a, &b, &c, &d, end}, {&d, &c, &b, &a, end}},
        {{&a, &b, nullptr, nullptr, end}, {&a, &b, nullptr, nullptr, end}},
        {{nullptr, end}, {nullptr, end}},
    };
    for (Case& test : cases) {
        SCOPED_TRACE(&test - cases);
        // The count leaves out the end marker, which must still be in the last slot afterwards.
        // The array is reordered in place, so test.in is also the result.
        IdsOrderCandidates(test.in.data(), uint32_t(test.in.size() - 1));
        EXPECT_EQ(test.in, test.out);
    }
}

// ---- The fast build against the plain per-port build -----------------------------------------------

struct PlainTables {
    std::vector<std::vector<IDS_RULE*>> distinct;  // in order of the first port that uses them
    std::vector<uint32_t> arrayOfPort;             // index into distinct, per port
    std::vector<uint32_t> appHashes;
    std::vector<uint32_t> appOnly;  // per rule, list order
};

// For every port: walk every rule, fill its slot, order, and compare with every array found so far.
PlainTables BuildPlainTables(IDS_RULE* list) {
    PlainTables plain;
    uint32_t n = 0;
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) ++n;
    // Keyed by the complete array contents, so two ports get the same index exactly when their
    // ordered slots match pointer for pointer.
    std::map<std::vector<IDS_RULE*>, uint32_t> seen;
    for (uint32_t port = 0; port < kIdsPortCount; ++port) {
        std::vector<IDS_RULE*> array(n + 1, nullptr);
        array[n] = IdsCandidatesEndMarker();
        uint32_t i = 0;
        // i advances in the loop header, so the continue below still moves to the next slot and
        // each rule keeps the slot of its list position.
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next, ++i) {
            // Recomputed for each port with the same outcome, since it depends on the rule alone.
            // It must be settled for the whole list before IdsOrderCandidates reads it.
            rule->appOnly = 0;
            bool hasDest = (rule->protocol == IDS_PROTO_TCP ? rule->tcp.tcpMask & IDS_TCP_DEST
                                                            : rule->udp.udpMask & IDS_UDP_DEST) != 0;
            IDS_PORT_RANGE* ports = rule->protocol == IDS_PROTO_TCP ? rule->tcp.dstPorts : rule->udp.dstPorts;
            if (hasDest) {
                for (IDS_PORT_RANGE* e = ports; e != nullptr; e = e->next) {
                    bool single = e->kind == IDS_PORT_SINGLE && e->low == port;
                    bool range = e->kind == IDS_PORT_RANGE_KIND && e->low <= port && port <= e->high;
                    if (single || range) array[i] = rule;
                }
                continue;
            }
            if (rule->appList != nullptr) {
                rule->appOnly = 1;
                for (IDS_APP_NAME* app = rule->appList; app != nullptr; app = app->next) {
                    // Port 0 already collects every hash; on later ports the search finds them
                    // all, so the order is that of first appearance in the rule list.
                    if (std::find(plain.appHashes.begin(), plain.appHashes.end(), app->hash) ==
                        plain.appHashes.end())
                        plain.appHashes.push_back(app->hash);
                }
            }
            array[i] = rule;
        }
        // Ordering is left to the engine's function, whose results OrderCandidatesTest pins by
        // hand; placement and sharing are worked out independently here.
        IdsOrderCandidates(array.data(), n);
        // emplace inserts nothing if the array is known, and in both cases the iterator gives its
        // index. The size is read before push_back, so it is the index the new array will get.
        auto [it, added] = seen.emplace(array, uint32_t(plain.distinct.size()));
        if (added) plain.distinct.push_back(array);
        plain.arrayOfPort.push_back(it->second);
    }
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) plain.appOnly.push_back(rule->appOnly);
    return plain;
}

// Random rules over a small port range, so that lists overlap, nest and touch.
void AddRandomRules(HandRules& rules, std::mt19937& random, uint32_t count) {
    // About one draw in twenty gives each end of the port space; the others stay below 64 so that
    // rules collide often.
    auto port = [&] {
        uint32_t pick = static_cast<uint32_t>(random() % 20);
        if (pick == 0) return uint16_t(65535);
        if (pick == 1) return uint16_t(0);
        return uint16_t(random() % 64);
    };
    for (uint32_t r = 0; r < count; ++r) {
        IDS_RULE* rule = rules.Add(IDS_PROTO_TCP, std::to_string(r).insert(0, 1, 'R'));
        uint32_t shape = random() % 4;  // 0 no dest, 1 singles, 2 ranges, 3 mixed
        if (shape != 0) {
            uint32_t entries = 1 + static_cast<uint32_t>(random() % 3);
            for (uint32_t e = 0; e < entries; ++e) {
                bool range = shape == 2 || (shape == 3 && random() % 2 == 0);
                uint16_t low = port();
                // The cast can wrap: low 65535 plus 3 gives high 2, a reversed range that holds no
                // port, so this case is covered as well.
                rules.Dest(rule, {range ? Range(low, uint16_t(low + random() % 16)) : Single(low)});
            }
        }
        // Chosen independently of the shape, so rules with both a destination and applications
        // occur too. Just five hash values are in play, which makes duplicates across rules
        // likely.
        if (random() % 3 == 0) {
            for (uint32_t a = 0, names = 1 + static_cast<uint32_t>(random() % 2); a < names; ++a) {
                rules.App(rule, static_cast<uint32_t>(random() % 5));
            }
        }
    }
}

TEST(PortTablesPropertyTest, FastBuildEqualsPlainBuildOnRandomRuleSets) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round repeats on the next run.
    std::mt19937 random(20260101);
    for (uint32_t round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        HandRules hand;
        IDS_RULE_SET& rules = hand.set;
        AddRandomRules(hand, random, 1 + static_cast<uint32_t>(random() % 30));
        PlainTables plain = BuildPlainTables(rules.tcpRules);
        // The plain build has left its own answers in appOnly. Overwriting them with 7, which is
        // neither 0 nor 1, proves that the fast build sets the field for every rule.
        for (IDS_RULE* rule = rules.tcpRules; rule != nullptr; rule = rule->next) rule->appOnly = 7;
        IdsBuildPortTables(rules);
        ASSERT_NE(rules.tcpPorts.table, nullptr);

        // The same rules in the same order as the plain n + 1 slots, then at once the end marker.
        ASSERT_EQ(rules.tcpPorts.candidateArrays.Count(), plain.distinct.size());
        for (uint32_t i = 0; i < plain.distinct.size(); ++i) {
            std::vector<IDS_RULE*> expected;
            // Drops the holes and the marker, then the marker is put back: {C, D, A, null, end}
            // becomes {C, D, A, end}.
            std::copy_if(plain.distinct[i].begin(), plain.distinct[i].end(), std::back_inserter(expected),
                         IsRuleSlot);
            expected.push_back(IdsCandidatesEndMarker());
            std::vector<IDS_RULE*> fast;
            IDS_CANDIDATE_ARRAY array = rules.tcpPorts.candidateArrays.At(i);
            // The fast array may be shorter than n + 1 slots, so reading must stop at its first
            // non-rule. That slot is copied before the break, so a null in place of the marker
            // fails the comparison.
            for (size_t slot = 0; slot < plain.distinct[i].size(); ++slot) {  // up to the first non-rule
                fast.push_back(array[slot]);
                if (!IsRuleSlot(array[slot])) break;
            }
            ASSERT_EQ(fast, expected) << "distinct array " << i;
        }
        for (uint32_t port = 0; port < kIdsPortCount; ++port) {
            // Compares pointers, not contents: ports with equal candidates must share the very
            // same array, under the same first-use numbering as the plain build.
            ASSERT_EQ(rules.tcpPorts.table[port], rules.tcpPorts.candidateArrays.At(plain.arrayOfPort[port]))
                << "port " << port;
        }
        std::vector<uint32_t> fastHashes, fastAppOnly;
        for (uint32_t i = 0; i < rules.tcpPorts.appHashes.Count(); ++i)
            fastHashes.push_back(rules.tcpPorts.appHashes.At(i));
        for (IDS_RULE* rule = rules.tcpRules; rule != nullptr; rule = rule->next)
            fastAppOnly.push_back(rule->appOnly);
        // Compared as sequences, so the order of first appearance matters as well as the values.
        EXPECT_EQ(fastHashes, plain.appHashes);
        EXPECT_EQ(fastAppOnly, plain.appOnly);
    }
}

}  // namespace
