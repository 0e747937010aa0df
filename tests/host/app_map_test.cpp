// CAppMap: the application of a frame by protocol and local port, and the messages for bad lines.
#include "host/app_map.h"

#include <gtest/gtest.h>

#include "host/bounded_file.h"

namespace {

// Parses small application maps from text and checks which name a protocol and port lead to, then
// which message a malformed map produces. Parse returns nothing on failure and fills the error
// string, which is why the tests print that string or compare it. Load does the same for a file
// and takes a size limit as well.
TEST(AppMap, ExactEntriesWinOverWildcardsAndTheFirstOfEqualEntriesWins) {
    std::string error;
    auto map = CAppMap::Parse(
        "# comment line\n"
        "tcp 80    httpd.exe   # trailing comment\n"
        "tcp 80    ignored.exe\n"
        "udp *     dns client.exe\n"
        "*   53    named.exe\n"
        "\n"
        "*   *     other.exe\r\n",
        &error);
    ASSERT_TRUE(map) << error;
    // Five lines hold entries, but the second "tcp 80" is not kept. Comment and blank lines do not
    // count.
    EXPECT_EQ(map->Size(), 4u);
    const struct {
        uint8_t protocol;
        uint16_t port;
        const char* name;
    } cases[] = {
        {CAppMap::kTcp, 80, "httpd.exe"},      {CAppMap::kUdp, 80, "dns client.exe"},
        {CAppMap::kUdp, 53, "dns client.exe"}, {CAppMap::kTcp, 53, "named.exe"},
        {CAppMap::kTcp, 81, "other.exe"},      {CAppMap::kIcmp, 0, "other.exe"},
    };
    // TCP 53 falls to "* 53", as no tcp line names that port. UDP 53 fits both "udp *" and "* 53"
    // and gets the udp line.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + "/" + std::to_string(c.port));
        EXPECT_STREQ(map->Find(c.protocol, c.port), c.name);
    }
    // Without a wildcard line a miss gives a null pointer, not an empty name.
    auto narrow = CAppMap::Parse("tcp 80 httpd.exe\n", &error);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->Find(CAppMap::kTcp, 8080), nullptr);
    EXPECT_EQ(narrow->Find(CAppMap::kUdp, 80), nullptr);
}

TEST(AppMap, BadLinesAreRefusedWithTheirLineNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"tcp 80 a.exe\ntcpx 80 b.exe\n", "line 2: unknown protocol \"tcpx\""},
        {"tcp 65536 a.exe\n", "line 1: bad port \"65536\""},
        {"tcp -1 a.exe\n", "line 1: bad port \"-1\""},
        {"tcp 80x a.exe\n", "line 1: bad port \"80x\""},
        {"\n\nudp 53\n", "line 3: missing application name"},
        {"tcp\n", "line 1: bad port \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(CAppMap::Parse(c.text, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    std::string error;
    EXPECT_FALSE(CAppMap::Load("/nonexistent/app-map.txt", kDefaultInputLimit, &error));
    EXPECT_EQ(error, "No such file or directory");
    // Read with a bound: a device without end is refused at the limit.
    EXPECT_FALSE(CAppMap::Load("/dev/zero", 1024, &error));
    EXPECT_EQ(error, TooLargeMessage(1024));
}

}  // namespace
