// CAddressWatch in a network namespace that the test creates: the addresses present at start, an
// address added and one removed afterwards, and the network table entries made from them (on one end of a
// veth pair). Needs root (skipped otherwise).
#include "host/address_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doubles/programs.h"

namespace {

uint32_t Address(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

std::vector<uint32_t> AddressesOf(const CAddressWatch& watch) {
    std::vector<uint32_t> addresses;
    for (const CAddressWatch::Address& address : watch.Addresses()) addresses.push_back(address.address);
    return addresses;
}

class AddressWatch : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        if (!m_namespace.Create()) GTEST_SKIP() << "cannot create a network namespace";
        ASSERT_EQ(InNamespace({"ip", "link", "add", "vw0", "type", "veth", "peer", "name", "vw1"}), 0);
        ASSERT_EQ(InNamespace({"ip", "addr", "add", "10.77.0.1/24", "dev", "vw0"}), 0);
    }

    int InNamespace(const std::vector<std::string>& command) { return m_namespace.Run(command).status; }

    // Opens the watch inside the namespace: the socket stays there once this thread returns.
    std::unique_ptr<CAddressWatch> OpenInNamespace(std::string* error) {
        std::unique_ptr<CAddressWatch> watch;
        m_namespace.Enter([&] { watch = CAddressWatch::Open(error); });
        return watch;
    }

    // Waits (up to about 2 s) until the watch reports a change.
    static bool ChangeSeen(CAddressWatch& watch) {
        for (int i = 0; i < 20; ++i) {
            if (watch.WaitAndUpdate(100)) return true;
        }
        return false;
    }

    ScratchNamespace m_namespace{"vorlane-addr"};
};

TEST_F(AddressWatch, FollowsAddressesAddedAndRemoved) {
    std::string error;
    std::unique_ptr<CAddressWatch> watch = OpenInNamespace(&error);
    ASSERT_NE(watch, nullptr) << error;
    // The loopback of a new namespace is down and has no address: only the dummy's.
    EXPECT_EQ(AddressesOf(*watch), std::vector<uint32_t>{Address("10.77.0.1")});
    EXPECT_FALSE(watch->Update());

    ASSERT_EQ(InNamespace({"ip", "addr", "add", "10.77.0.2/16", "dev", "vw0"}), 0);
    ASSERT_TRUE(ChangeSeen(*watch));
    EXPECT_EQ(AddressesOf(*watch), (std::vector<uint32_t>{Address("10.77.0.1"), Address("10.77.0.2")}));

    ASSERT_EQ(InNamespace({"ip", "addr", "del", "10.77.0.1/24", "dev", "vw0"}), 0);
    ASSERT_TRUE(ChangeSeen(*watch));
    EXPECT_EQ(AddressesOf(*watch), std::vector<uint32_t>{Address("10.77.0.2")});
    EXPECT_EQ(watch->Describe(), "10.77.0.2/16");
}

// IPv6 addresses are followed as well (and described after the IPv4 ones); they are no table entries.
TEST_F(AddressWatch, FollowsIpv6Addresses) {
    InNamespace({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=0"});
    std::string error;
    std::unique_ptr<CAddressWatch> watch = OpenInNamespace(&error);
    ASSERT_NE(watch, nullptr) << error;
    EXPECT_TRUE(watch->Ipv6Addresses().empty());
    ASSERT_EQ(InNamespace({"ip", "-6", "addr", "add", "fd00:77::1/64", "dev", "vw0", "nodad"}), 0);
    ASSERT_TRUE(ChangeSeen(*watch));
    ASSERT_EQ(watch->Ipv6Addresses().size(), 1u);
    EXPECT_EQ(watch->Ipv6Addresses()[0].prefixLength, 64);
    EXPECT_EQ(watch->Describe(), "10.77.0.1/24, fd00:77::1/64");
    EXPECT_EQ(watch->TableEntries().size(), 1u);
    ASSERT_EQ(InNamespace({"ip", "-6", "addr", "del", "fd00:77::1/64", "dev", "vw0"}), 0);
    ASSERT_TRUE(ChangeSeen(*watch));
    EXPECT_TRUE(watch->Ipv6Addresses().empty());
}

TEST_F(AddressWatch, GivesOneTableEntryPerInterfaceWithTheMasks) {
    ASSERT_EQ(InNamespace({"ip", "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(InNamespace({"ip", "addr", "add", "10.77.0.9/32", "dev", "vw0"}), 0);
    std::string error;
    std::unique_ptr<CAddressWatch> watch = OpenInNamespace(&error);
    ASSERT_NE(watch, nullptr) << error;
    std::vector<CNetworkTable::Entry> entries = watch->TableEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The loopback comes first (interface 1).
    EXPECT_EQ(entries[0].addresses, std::vector<uint32_t>{Address("127.0.0.1")});
    EXPECT_EQ(entries[0].masks, std::vector<uint32_t>{Address("255.0.0.0")});
    EXPECT_EQ(entries[1].addresses, (std::vector<uint32_t>{Address("10.77.0.1"), Address("10.77.0.9")}));
    EXPECT_EQ(entries[1].masks,
              (std::vector<uint32_t>{Address("255.255.255.0"), Address("255.255.255.255")}));
}

}  // namespace
