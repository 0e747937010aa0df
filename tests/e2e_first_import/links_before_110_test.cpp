// The profile version is fixed by the first import of the process, so these cases live in a binary of
// their own whose first import is a profile before 1.1.0: its links are neither scanned nor used.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

TEST_F(EndToEnd, ProfilesBefore110HaveNoLinks) {
    SignatureSpec source = Signature(1, "rule tcp, dest = (80), content = \"attack\", msg = \"source\"");
    source.links = {SignatureId(2)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
    target.expirationTime = 5000;
    target.expirationPackets = 2;
    Configure(OneGroup({source, target}, "1.0.9"));
    EXPECT_EQ(Offer(Tcp(81)).mark, 0) << "the target is not held back";
    EXPECT_EQ(Offer(Tcp(80, "an attack")).mark, 0);
    Configure(OneGroup({source, target}, "1.1.0"));
    EXPECT_EQ(Offer(Tcp(81)).mark, 0) << "a later 1.1.0 import does not change the recorded version";
    EXPECT_EQ(Matches("target"), 2u);
}

}  // namespace
