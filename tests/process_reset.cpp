// Linked into every test binary that sees the library's internals: each test starts from the
// process-wide state at load (the recorded profile version and linked-rule count, the debug hook, the
// platform's test controls; the engine keeps nothing process-wide), so a binary passes when
// run directly as well as one case per process under CTest.
#include <gtest/gtest.h>

#include "engine/engine_testing.h"

namespace {

class CProcessStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { IdsResetProcessStateForTest(); }
};

[[maybe_unused]] const bool s_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CProcessStateReset);
    return true;
}();

}  // namespace
