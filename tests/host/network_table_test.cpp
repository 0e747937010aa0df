// The host's network table (record layout, address text, failures) and how the pipe collects its local
// addresses from it: zero slots skipped, at most 16 addresses, the host's failures thrown.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pipe/pipe_fixture.h"

namespace {

// Checks the table a host answers with, first as the raw bytes GetNetworkTable writes and then as
// the address list a pipe draws from them. The NetworkTable tests fill a CNetworkTable, let it
// write into a byte buffer and read single fields back with Read32, which copies the four bytes
// because offsets such as 1242 are not aligned for a uint32_t. The LocalAddresses tests change the
// fixture's network first and call RefreshLocalAddresses after that, since the pipe's list follows
// the table only through that call. OverstatingTable replaces the table where the counts have to
// be false.
uint32_t Read32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

TEST(NetworkTable, PacksEntriesAsRecordsOf1378Bytes) {
    CNetworkTable table;
    // The zero stays in the record and counts as one of three: the pairs are 8 bytes apart, so the
    // addresses land at 1246, 1254 and 1262.
    table.AddEntry({NetAddress(0x0A000001), 0, NetAddress(0x0A000003)});
    // The second list fills the other half of each pair, so the mask is read 4 bytes after its
    // address, at 1250 of the second record.
    table.AddEntry(CNetworkTable::Entry{{NetAddress(0xC0A80001)}, {NetAddress(0xFFFFFF00)}});

    // 88192 is 64 records of 1378 bytes; the 0xEE filling makes a byte that was never written
    // recognisable.
    std::vector<uint8_t> buffer(88192, 0xEE);
    uint32_t count = 99, reserved = 99;
    ASSERT_EQ(table.GetNetworkTable(buffer.data(), 88192, &count, &reserved, 1), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Read32(&buffer[1242]), 3u);
    EXPECT_EQ(Read32(&buffer[1246]), NetAddress(0x0A000001));
    EXPECT_EQ(Read32(&buffer[1246 + 8]), 0u);
    EXPECT_EQ(Read32(&buffer[1246 + 16]), NetAddress(0x0A000003));
    EXPECT_EQ(Read32(&buffer[1378 + 1242]), 1u);
    EXPECT_EQ(Read32(&buffer[1378 + 1246]), NetAddress(0xC0A80001));
    EXPECT_EQ(Read32(&buffer[1378 + 1250]), NetAddress(0xFFFFFF00));
    EXPECT_EQ(buffer[2 * 1378 + 1242], 0xEE) << "only filled entries are written";
    EXPECT_EQ(table.CallCount(), 1u);
}

TEST(NetworkTable, FillsNoMoreEntriesThanTheBufferHolds) {
    CNetworkTable table;
    for (uint32_t i = 0; i < 3; ++i) table.AddEntry({NetAddress(0x0A000001 + i)});
    // Room for two whole records and 100 spare bytes: the third entry must be left out, not
    // written in part, and the count gives the entries written, not the three held.
    std::vector<uint8_t> buffer(2 * 1378 + 100);
    uint32_t count = 0;
    ASSERT_EQ(table.GetNetworkTable(buffer.data(), static_cast<uint32_t>(buffer.size()), &count, nullptr, 1),
              0);
    EXPECT_EQ(count, 2u);
}

TEST(NetworkTable, AddAddressOpensANewEntryEvery16Addresses) {
    CNetworkTable table;
    for (uint32_t i = 0; i < 17; ++i) table.AddAddress(NetAddress(0x0A000001 + i));
    std::vector<uint8_t> buffer(88192);
    uint32_t count = 0;
    ASSERT_EQ(table.GetNetworkTable(buffer.data(), 88192, &count, nullptr, 1), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Read32(&buffer[1242]), 16u);
    EXPECT_EQ(Read32(&buffer[1378 + 1242]), 1u);
    // The 17th address, 0x0A000001 + 16, is the first one of the second record.
    EXPECT_EQ(Read32(&buffer[1378 + 1246]), NetAddress(0x0A000011));
}

TEST(NetworkTable, RejectsEntriesOfMoreThan16AddressesAndReportsSetFailures) {
    CNetworkTable table;
    EXPECT_THROW(table.AddEntry(std::vector<uint32_t>(17, 1)), std::invalid_argument);
    table.SetResult(-5);
    std::vector<uint8_t> buffer(88192, 0xEE);
    // The 7 here and the 0xEE above must survive, which shows that a failing call leaves its
    // outputs alone.
    uint32_t count = 7;
    EXPECT_EQ(table.GetNetworkTable(buffer.data(), 88192, &count, nullptr, 1), -5);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(buffer[1242], 0xEE);
}

TEST(NetworkTable, ACopyAnswersAsTheOriginalAndCountsItsOwnCalls) {
    CNetworkTable original;
    original.AddEntry({NetAddress(0x0A000001), NetAddress(0x0A000002)});
    original.SetResult(-4);
    CNetworkTable copy;
    copy.AddEntry({NetAddress(0x0A0000FF)});
    copy.CopyFrom(original);
    std::vector<uint8_t> buffer(88192);
    uint32_t count = 0;
    EXPECT_EQ(copy.GetNetworkTable(buffer.data(), 88192, &count, nullptr, 1), -4);
    original.SetResult(0);
    copy.CopyFrom(original);
    ASSERT_EQ(copy.GetNetworkTable(buffer.data(), 88192, &count, nullptr, 1), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Read32(&buffer[1242]), 2u);
    EXPECT_EQ(Read32(&buffer[1246 + 8]), NetAddress(0x0A000002));
    EXPECT_EQ(copy.CallCount(), 2u);
    EXPECT_EQ(original.CallCount(), 0u);
}

TEST(NetworkTable, ParsesDottedAddressesIntoNetworkOrder) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t hostOrder;
    } cases[] = {
        {"192.168.0.5", true, 0xC0A80005},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.1.2", false, 0},
        {"10.1.2.3.4", false, 0},
        {"10.1.2.256", false, 0},
        {"10.1.2.x", false, 0},
        {"10..2.3", false, 0},
        {"", false, 0},
        {" 10.1.2.3", false, 0},
        {"10.1.2.3 ", false, 0},
        {"1000.1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = CNetworkTable::ParseAddress(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*parsed, NetAddress(c.hostOrder));
        }
    }
}

// ---- The pipe's address list -----------------------------------------------------------------------

class LocalAddresses : public PipeTest {};

TEST_F(LocalAddresses, CollectsNonZeroAddressesInTableOrder) {
    // The fixture's table already yields one address, which would otherwise head the list.
    network.Clear();
    network.AddEntry({0, NetAddress(0x0A000001), 0});
    network.AddEntry(std::vector<uint32_t>{});
    network.AddEntry({NetAddress(0x0A000002)});
    pipe->RefreshLocalAddresses();
    ASSERT_EQ(pipe->AddressCount(), 2u);
    EXPECT_EQ(pipe->LocalAddresses()[0], NetAddress(0x0A000001));
    EXPECT_EQ(pipe->LocalAddresses()[1], NetAddress(0x0A000002));
}

TEST_F(LocalAddresses, KeepsTheFirst16AndSaysSoOnce) {
    network.Clear();
    // The 20 addresses fill one entry of 16 and a second of 4, so the limit is met across entries;
    // the four left over give a single message.
    for (uint32_t i = 0; i < 20; ++i) network.AddAddress(NetAddress(0x0A000001 + i));
    pipe->RefreshLocalAddresses();
    ASSERT_EQ(pipe->AddressCount(), 16u);
    EXPECT_EQ(pipe->LocalAddresses()[15], NetAddress(0x0A000010));
    EXPECT_EQ(debug.Count("Vorlane : get more ip address list than MAX_IP_LIST\n"), 1u);
}

TEST_F(LocalAddresses, ExactlySixteenAddressesSayNothing) {
    network.Clear();
    // The boundary case: a list that is full with nothing left over is no overflow.
    for (uint32_t i = 0; i < 16; ++i) network.AddAddress(NetAddress(0x0A000001 + i));
    pipe->RefreshLocalAddresses();
    EXPECT_EQ(pipe->AddressCount(), 16u);
    EXPECT_TRUE(debug.lines.empty());
}

// A host that answers with counts beyond the table must not make the pipe read past it.
class OverstatingTable : public INetPortManager {
  public:
    int32_t GetNetworkTable(void* table, uint32_t size, uint32_t* entryCount, uint32_t*,
                            int32_t flag) override {
        lastSize = size;
        lastFlag = flag;
        auto* bytes = static_cast<uint8_t*>(table);
        const uint32_t many = 1000;
        std::memcpy(bytes + 1242, &many, 4);  // more than the 16 pairs an entry holds
        const uint32_t address = NetAddress(0x0A000009);
        // Slot 15 is the last pair of the entry, so a reader that cuts 1000 to 16 still finds it.
        // The rest of the buffer is not written, so finding exactly one address also needs the
        // caller's buffer to be zero there.
        std::memcpy(bytes + 1246 + 15 * 8, &address, 4);
        *entryCount = 500;  // more than the 64 entries of the table
        return 0;
    }
    uint32_t lastSize = 0;
    int32_t lastFlag = 0;
};

TEST_F(LocalAddresses, CountsBeyondTheTableAreCut) {
    OverstatingTable table;
    CTrafficPipe overstated(&log, &table, nullptr);
    overstated.RefreshLocalAddresses();
    EXPECT_EQ(table.lastSize, 88192u);
    EXPECT_EQ(table.lastFlag, 1);
    ASSERT_EQ(overstated.AddressCount(), 1u);
    EXPECT_EQ(overstated.LocalAddresses()[0], NetAddress(0x0A000009));
}

TEST_F(LocalAddresses, HostFailuresAreThrownAndKeepTheList) {
    pipe->RefreshLocalAddresses();
    ASSERT_EQ(pipe->AddressCount(), 1u);
    network.SetResult(-1);
    EXPECT_EQ(ThrownReason([&] { pipe->RefreshLocalAddresses(); }), "failed to get network table");
    EXPECT_EQ(pipe->AddressCount(), 1u);

    // A pipe can be built without a table; the error comes only with the refresh.
    CTrafficPipe withoutTable(&log, nullptr, nullptr);
    EXPECT_EQ(ThrownReason([&] { withoutTable.RefreshLocalAddresses(); }), "Vorlane : pNetPortMgr is NULL");
}

}  // namespace
