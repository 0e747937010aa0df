// Port-table build time for large TCP rule sets: 1,000, 10,000 and 50,000 rules whose destination lists
// name a few hundred distinct ports and ranges, plus some rules for every port and some appOnly rules.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/port_tables.h"
#include "engine/rules.h"

namespace {

// Rules built directly as records, so that only the table build is measured.
class RuleSet {
  public:
    explicit RuleSet(uint32_t count) {
        std::mt19937 random(1234);
        std::vector<IDS_PORT_RANGE> pool;  // 250 single ports and 50 ranges
        for (uint16_t i = 0; i < 250; ++i)
            pool.push_back({uint16_t(1 + (random() % 20000)), 0, IDS_PORT_SINGLE, nullptr});
        for (uint16_t i = 0; i < 50; ++i) {
            uint16_t low = uint16_t(random() % 60000);
            pool.push_back({low, uint16_t(low + random() % 2000), IDS_PORT_RANGE_KIND, nullptr});
        }
        rules_.resize(count);
        ports_.reserve(count * 2);
        apps_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            IDS_RULE& rule = rules_[i];
            rule = IDS_RULE{};
            rule.protocol = IDS_PROTO_TCP;
            rule.next = i + 1 < count ? &rules_[i + 1] : nullptr;
            uint32_t shape = static_cast<uint32_t>(random() % 100);
            if (shape < 3) continue;  // every port
            if (shape < 5) {          // appOnly
                apps_.push_back({nullptr, uint32_t(random()), nullptr});
                rule.appList = &apps_.back();
                continue;
            }
            rule.tcp.tcpMask = IDS_TCP_DEST;
            for (uint32_t e = 0, entries = 1 + (shape % 2); e < entries; ++e) {
                ports_.push_back(pool[random() % pool.size()]);
                ports_.back().next = rule.tcp.dstPorts;
                rule.tcp.dstPorts = &ports_.back();
            }
        }
    }
    IDS_RULE* head() { return &rules_[0]; }

  private:
    std::vector<IDS_RULE> rules_;
    std::vector<IDS_PORT_RANGE> ports_;
    std::vector<IDS_APP_NAME> apps_;
};

// The slots of all distinct arrays (k + 1 each) as a share of the n + 1 slots per array that the
// "p2r mem" line reports.
double SlotShare(const IDS_RULE_SET& rules) {
    double slots = 0;
    for (uint32_t i = 0; i < rules.tcpPorts.candidateArrays.Count(); ++i) {
        IDS_CANDIDATE_ARRAY array = rules.tcpPorts.candidateArrays.At(i);
        while (!IdsIsCandidatesEnd(*array++)) ++slots;
        ++slots;
    }
    return slots / (static_cast<double>(rules.tcpPorts.candidateArrays.Count()) *
                    (static_cast<double>(rules.tcpPorts.ruleCount) + 1));
}

void BM_BuildTcpPortTable(benchmark::State& state) {
    RuleSet generated(uint32_t(state.range(0)));
    IDS_RULE_SET rules;
    IdsFillFoldTable(rules);
    rules.tcpRules = generated.head();
    for (auto _ : state) {
        IdsBuildPortTables(rules);
        benchmark::DoNotOptimize(rules.tcpPorts.table);
    }
    state.counters["distinct_arrays"] = rules.tcpPorts.candidateArrays.Count();
    state.counters["slots_of_n+1"] = SlotShare(rules);
    IdsFreePortTables(rules);
    rules.tcpRules = nullptr;
}
BENCHMARK(BM_BuildTcpPortTable)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
