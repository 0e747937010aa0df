// Content search: the four payload forms, windows, carried start positions, the %-escape decoder, the
// scratch buffers with their allocation message, and the indexed search against a plain one.
#include "engine/content_search.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/matcher.h"
#include "engine_test_support.h"
#include "frame_builder.h"
#include "platform/platform.h"

namespace {

// One entry as a test writes it, with the pattern not yet folded. ContentList turns it into the
// engine's struct and PlainSearch reads it directly, so both searches start from the same
// description. Without a window, windowFlags stays 0.
struct EntrySpec {
    std::string pattern;
    uint32_t flags = 0;                                        // IDS_CONTENT_CASE, IDS_CONTENT_HTTP
    std::optional<std::pair<uint32_t, uint32_t>> window = {};  // (offset, depth)
};

// A content list as the compiler stores it: patterns upper-cased unless case-sensitive.
class ContentList {
  public:
    explicit ContentList(std::initializer_list<EntrySpec> specs) {
        for (const EntrySpec& spec : specs) Add(spec);
    }
    // Copies the pattern, folds it unless the case flag is set, and appends the entry to the
    // chain.
    void Add(const EntrySpec& spec) {
        std::vector<uint8_t>& bytes = patterns_.emplace_back(spec.pattern.begin(), spec.pattern.end());
        if ((spec.flags & IDS_CONTENT_CASE) == 0) {
            for (uint8_t& c : bytes) c = static_cast<uint8_t>(std::toupper(c));
        }
        // The zero has to be added before bytes.data() is taken, since push_back may move the
        // storage. The stored length comes from spec.pattern and leaves the zero out.
        bytes.push_back(0);
        auto entry = std::make_unique<IDS_CONTENT>();
        *entry = IDS_CONTENT{bytes.data(), uint32_t(spec.pattern.size()), spec.flags, 0, 0, 0, nullptr};
        if (spec.window) {
            entry->offset = spec.window->first;
            entry->depth = spec.window->second;
            entry->windowFlags = IDS_WINDOW_OFFSET | IDS_WINDOW_DEPTH;
        }
        // The new entry is linked before it is pushed, while back() is still the previous tail.
        if (!entries_.empty()) entries_.back()->next = entry.get();
        entries_.push_back(std::move(entry));
    }
    // Null stands for an empty list, which the search accepts as found.
    IDS_CONTENT* head() { return entries_.empty() ? nullptr : entries_.front().get(); }
    IDS_CONTENT* at(size_t i) { return entries_[i].get(); }

  private:
    // Owns the bytes the entries point to, so the list object must outlive any search through
    // head().
    std::deque<std::vector<uint8_t>> patterns_;
    // Each entry has its own allocation, so the next pointers and head() stay valid when this
    // vector grows.
    std::vector<std::unique_ptr<IDS_CONTENT>> entries_;
};

class ContentSearchTest : public ::testing::Test, public TestEngine {
  protected:
    // Runs even when a failed ASSERT leaves a test early, so the simulated heap failure cannot
    // leak into the next test.
    void TearDown() override { platform::SetHeapFailureForTest(false); }

    // Decodes a TCP frame with this payload into match.packet (no rules: nothing matches).
    void Load(const std::string& payload) {
        // The frame is kept in a member so that its bytes outlive this call and are still there
        // when match.packet is searched.
        frame_ = BuildFrame(TcpSpec(80, payload));
        // A failed ASSERT in this helper returns from Load only; the calling test carries on.
        ASSERT_EQ(IdsMatchPacket(match, nullptr, 0, frame_.data(), int32_t(frame_.size()), 0), nullptr);
        ASSERT_EQ(match.packet.payloadLength, int32_t(payload.size()));
    }

    // Every call loads a new packet, so no folded or decoded form carries over from an earlier
    // call. The list dies on return; tests that look at entries afterwards build their own
    // ContentList.
    bool Search(const std::string& payload, std::initializer_list<EntrySpec> entries) {
        Load(payload);
        ContentList list(entries);
        return IdsMatchContentList(match, list.head());
    }

    std::vector<uint8_t> frame_;
    DebugLineRecorder debug_;
};

// The result is high * 16 + low cut to eight bits, where a character that is no hex digit counts
// as its own code. For 'z','z' that is 0x7A0 + 0x7A = 0x81A, so 0x1A remains.
TEST(HexPairTest, DigitsCountTheirValueOtherBytesThemselves) {
    struct Case {
        char high, low;
        uint8_t byte;
    } cases[] = {{'4', '1', 'A'},  {'4', 'a', 'J'},  {'4', 'A', 'J'},  {'0', 'f', 0x0F}, {'F', 'F', 0xFF},
                 {'z', 'z', 0x1A}, {'Z', 'Z', 0xFA}, {'g', '0', 0x70}, {'2', '+', 0x4B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("%") + c.high + c.low);
        EXPECT_EQ(IdsHexPair(uint8_t(c.high), uint8_t(c.low)), c.byte);
    }
}

// The two flags pick one of four forms of the payload: raw, upper-cased, decoded, or decoded and
// upper-cased. Decoding happens only when the payload starts with GET, POST, PUT or HEAD in any
// case, followed by a blank. It is a single pass: "%252f" becomes "%2f" and stops there. In
// "%u0041" the pair 'u','0' gives 0x750 + 0, cut to 0x50, which is 'P'.
TEST_F(ContentSearchTest, FlagsChooseTheForm) {
    struct Case {
        const char* payload;
        EntrySpec entry;
        bool found;
    } cases[] = {
        {"xABCx", {"abc"}, true},
        {"xabcx", {"ABC"}, true},
        {"xABCx", {"abc", IDS_CONTENT_CASE}, false},
        {"xabcx", {"abc", IDS_CONTENT_CASE}, true},
        {"GET /%65tc/passwd HTTP/1.0", {"/etc/passwd", IDS_CONTENT_HTTP}, true},
        {"get /%65tc/PASSWD", {"/etc/passwd", IDS_CONTENT_HTTP}, true},
        {"HEAD /%65tc/passwd", {"/etc/passwd", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, true},
        {"HEAD /%65tc/PASSWD", {"/etc/passwd", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, false},
        {"POST /a+b%2fc", {"/a+b/c", IDS_CONTENT_HTTP}, true},
        {"PUT /%41", {"/A", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, true},
        {"GETX /%65tc/passwd", {"/etc/passwd", IDS_CONTENT_HTTP}, false},  // no request: not decoded
        {"xGET /%65tc/passwd", {"/%65tc", IDS_CONTENT_HTTP}, true},
        {"GET /%65tc/passwd", {"/%65tc", IDS_CONTENT_CASE}, true},          // without H the raw bytes
        {"GET /a%4", {"/a%4", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, true},  // '%' in the last two bytes
        {"GET /a%41", {"/aA", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, true},
        // What H does not do (docs/rules.md): other methods, %u, path normalisation, a second decoding.
        {"OPTIONS /%65tc/passwd", {"/etc/passwd", IDS_CONTENT_HTTP}, false},
        {"DELETE /%65tc", {"/%65tc", IDS_CONTENT_HTTP}, true},
        {"GET /%u0041", {"/P041", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}, true},
        {"GET /a/../b/./c", {"/a/../b/./c", IDS_CONTENT_HTTP}, true},
        {"GET /a/../b", {"GET /b", IDS_CONTENT_HTTP}, false},
        {"GET /%252f", {"/%2f", IDS_CONTENT_HTTP}, true},
        {"GET /%252f", {"//", IDS_CONTENT_HTTP}, false},
        {"GET /a+b", {"/a b", IDS_CONTENT_HTTP}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload) + " / " + c.entry.pattern);
        EXPECT_EQ(Search(c.payload, {c.entry}), c.found);
    }
}

// The whole occurrence must fit into the window, not just its first byte: in "abababc" the match
// covers bytes 4 to 6, so depth 7 finds it and depth 6 does not. The row with two 0xFFFFFFFF
// values covers a sum of offset and depth that does not fit into 32 bits.
TEST_F(ContentSearchTest, WindowsBoundTheOccurrence) {
    using W = std::pair<uint32_t, uint32_t>;
    struct Case {
        const char* payload;
        EntrySpec entry;
        bool found;
    } cases[] = {
        //  0123456789
        {"axxxxx", {"a", 0, W{0, 1}}, true},
        {"xaxxxx", {"a", 0, W{0, 1}}, false},
        {"xxabxx", {"ab", 0, W{2, 2}}, true},
        {"xxxabx", {"ab", 0, W{2, 2}}, false},
        {"xabxxx", {"ab", 0, W{2, 2}}, false},
        {"xxabcx", {"abc", 0, W{0, 0}}, false},  // depth 0: a window of 3 bytes at offset 0
        {"abcxxx", {"abc", 0, W{0, 0}}, true},
        {"xxabc", {"abc", 0, W{2, 100}}, true},  // depth cut to the payload
        {"xxab", {"abc", 0, W{2, 100}}, false},
        {"abc", {"abc", 0, W{5000, 10}}, false},  // window behind the payload
        {"abc", {"abc", 0, W{0xFFFFFFFF, 0xFFFFFFFF}}, false},
        {"abababc", {"abc", 0, W{0, 7}}, true},
        {"abababc", {"abc", 0, W{0, 6}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload) + " / " + c.entry.pattern);
        EXPECT_EQ(Search(c.payload, {c.entry}), c.found);
    }
}

TEST_F(ContentSearchTest, LaterEntriesStartBehindThePreviousOccurrence) {
    EXPECT_TRUE(Search("USER x PASS", {{"user"}, {"pass"}}));
    EXPECT_FALSE(Search("PASS x USER", {{"user"}, {"pass"}}));
    EXPECT_FALSE(Search("USERPASS", {{"userp"}, {"pass"}}));  // no overlap with the previous occurrence

    // Depth counts from the carried start, here 4, so the window ends before byte 104. PASS covers
    // bytes 104 to 107 in far and 100 to 103 in near, where it just fits.
    std::string far = "USER" + std::string(100, 'x') + "PASS";
    std::string near = "USER" + std::string(96, 'x') + "PASS";
    EXPECT_FALSE(Search(far, {{"user"}, {"pass", 0, std::pair{0u, 100u}}}));
    EXPECT_TRUE(Search(near, {{"user"}, {"pass", 0, std::pair{0u, 100u}}}));

    // A later entry starts where the one before ended, whatever offset it was written with; the
    // carried start lives in the search: the entries stay as compiled.
    EXPECT_FALSE(Search("ab..cd", {{"cd"}, {"ab", 0, std::pair{0u, 10u}}}));
    Load("ab..ab..cd");
    ContentList list{{"ab"}, {"ab", 0, std::pair{0u, 10u}}, {"cd"}};
    EXPECT_TRUE(IdsMatchContentList(match, list.head()));
    // The second entry was searched from position 2, yet its stored offset is still 0. Writing the
    // carried start into the entry would change the rule for every later packet.
    EXPECT_EQ(list.at(1)->offset, 0u);
    EXPECT_EQ(list.at(1)->windowFlags, uint32_t(IDS_WINDOW_OFFSET | IDS_WINDOW_DEPTH));
    EXPECT_EQ(list.at(2)->offset, 0u);
    EXPECT_EQ(list.at(2)->windowFlags, 0u);

    // The carried number crosses forms: decoded positions are shorter than raw ones.
    EXPECT_TRUE(Search("GET /%41%41%41 B", {{"AAA", IDS_CONTENT_HTTP}, {"B"}}));
    // Control for the next line: on its own, the raw pattern is found at byte 5.
    EXPECT_TRUE(Search("GET /%41%41%41", {{"%41%41%41", IDS_CONTENT_CASE}}));
    // AAA ends at position 8 of the decoded form, and the raw search then starts at raw byte 8,
    // already past the '%' at byte 5.
    EXPECT_FALSE(Search("GET /%41%41%41", {{"AAA", IDS_CONTENT_HTTP}, {"%41%41%41", IDS_CONTENT_CASE}}));
}

TEST_F(ContentSearchTest, EmptyPatternIsFoundAtTheWindowStartAndConsumesNothing) {
    EXPECT_TRUE(Search("abc", {{""}}));
    EXPECT_TRUE(Search("", {{""}}));
    // An offset equal to the payload length is still a valid start for an empty pattern; one byte
    // further, on the next line, is not.
    EXPECT_TRUE(Search("abc", {{"", 0, std::pair{3u, 0u}}}));
    EXPECT_FALSE(Search("abc", {{"", 0, std::pair{4u, 0u}}}));
    // "a" ends at 1, the empty pattern leaves the start at 1, and a one-byte window there holds
    // exactly the "b".
    EXPECT_TRUE(Search("abc", {{"a"}, {""}, {"b", 0, std::pair{0u, 1u}}}));
}

TEST_F(ContentSearchTest, PatternsLongerThanTheFormFail) {
    EXPECT_FALSE(Search(std::string(1000, 'a'), {{std::string(1001, 'a')}}));
    EXPECT_TRUE(Search(std::string(1000, 'a'), {{std::string(1000, 'a')}}));
    EXPECT_FALSE(Search("", {{"a"}}));
    // With no entries there is nothing to fail, so the result is true even on an empty payload.
    EXPECT_TRUE(Search("", {}));
}

TEST_F(ContentSearchTest, FormsAreMadeOncePerPacketAndAbsentAtTheNextOne) {
    Load("Hello World");
    ContentList first{{"world"}};
    EXPECT_TRUE(IdsMatchContentList(match, first.head()));
    const uint8_t* folded = match.packet.folded;
    ASSERT_NE(folded, nullptr);
    // No entry asked for the HTTP form, so it was not made.
    EXPECT_EQ(match.packet.decoded, nullptr);
    ContentList second{{"hello"}};
    EXPECT_TRUE(IdsMatchContentList(match, second.head()));
    // The same pointer after a second list shows that the folded form was reused within the
    // packet.
    EXPECT_EQ(match.packet.folded, folded);
    Load("Other");
    // A stale pointer here would let the next search run on the text of the previous packet.
    EXPECT_EQ(match.packet.folded, nullptr);
    EXPECT_FALSE(match.packet.rawIndexBuilt);
}

// The first two searches grow the buffers with payloads of about 1400 bytes. The smaller request
// has 1211 bytes and must then get by without the heap.
TEST_F(ContentSearchTest, GrownBuffersServeSmallerPayloadsWithoutAllocating) {
    std::string big(1400, 'x');
    EXPECT_TRUE(
        Search("GET /" + big, {{"xx"}, {"X", IDS_CONTENT_HTTP}, {"x", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}}));
    EXPECT_TRUE(Search(big, {{"x", IDS_CONTENT_CASE}}));
    platform::SetHeapFailureForTest(true);
    std::string smaller = "GET /" + std::string(1200, 'y') + "%7a%7a";
    EXPECT_TRUE(
        Search(smaller, {{"yy"}, {"Z", IDS_CONTENT_HTTP}, {"z", IDS_CONTENT_HTTP | IDS_CONTENT_CASE}}));
    EXPECT_TRUE(Search(smaller, {{"yz", IDS_CONTENT_CASE}}) == false);
    // This also gives the false result above its meaning: a failed allocation makes a search
    // return false too, but it would have left a line here.
    EXPECT_TRUE(debug_.lines.empty());
}

TEST_F(ContentSearchTest, AFailedAllocationFailsTheTestWithAMessage) {
    platform::SetHeapFailureForTest(true);
    EXPECT_FALSE(Search("0123456789", {{"0"}}));
    ASSERT_EQ(debug_.lines.size(), 1u);
    // The number is the requested size: twice the ten payload bytes.
    EXPECT_STREQ(debug_.lines[0].c_str(), "Vorlane: Fail to allocate memory! 20\n");
    platform::SetHeapFailureForTest(false);
    EXPECT_TRUE(Search("0123456789", {{"0"}}));  // the next packet grows the buffer again
}

TEST(EnsureBufferTest, GrowsToTwiceTheNeedWhenTheCapacityIsNotAbove) {
    IDS_SCRATCH buffer{};
    ASSERT_TRUE(IdsEnsureBuffer(&buffer, 10));
    EXPECT_EQ(buffer.capacity, 20u);
    EXPECT_EQ(buffer.size, 10u);
    uint8_t* data = buffer.data;
    // 19 is below the capacity of 20, so the block stays and only size changes. A need of exactly
    // 20 already counts as too large and doubles to 40.
    ASSERT_TRUE(IdsEnsureBuffer(&buffer, 19));
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(buffer.size, 19u);
    ASSERT_TRUE(IdsEnsureBuffer(&buffer, 20));
    EXPECT_EQ(buffer.capacity, 40u);
    platform::SetHeapFailureForTest(true);
    // When growing fails, the old block is not kept: pointer, capacity and size all go back to
    // zero, so a later call starts afresh.
    EXPECT_FALSE(IdsEnsureBuffer(&buffer, 50));
    platform::SetHeapFailureForTest(false);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.size, 0u);
}

// ---- The indexed search against a plain one ---------------------------------------------------------

std::string Upper(std::string text) {
    // The cast keeps bytes from 0x80 up out of toupper as negative values, for which its behaviour
    // is undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string PlainDecoded(const std::string& payload) {
    // Five bytes cover the longest prefixes, "POST " and "HEAD "; substr simply returns less for a
    // shorter payload.
    std::string head = Upper(payload.substr(0, 5));
    bool request = head.rfind("GET ", 0) == 0 || head.rfind("POST ", 0) == 0 || head.rfind("PUT ", 0) == 0 ||
                   head.rfind("HEAD ", 0) == 0;
    if (!request) return payload;
    std::string out;
    for (size_t i = 0; i < payload.size();) {
        // Both digits must lie inside the payload. In "GET /a%4" the '%' is at 6 and 6 + 2 is not
        // below 8, so it is copied as is.
        if (payload[i] == '%' && i + 2 < payload.size()) {
            out += char(IdsHexPair(uint8_t(payload[i + 1]), uint8_t(payload[i + 2])));
            i += 3;
        } else {
            out += payload[i++];
        }
    }
    return out;
}

// Every entry: the leftmost occurrence inside its window, tried position by position.
bool PlainSearch(const std::string& payload, const std::vector<EntrySpec>& entries) {
    // -1 means that no entry has been found yet. Signed 64-bit numbers keep offset plus depth from
    // wrapping and let depth turn negative below.
    int64_t carried = -1;
    for (const EntrySpec& entry : entries) {
        bool c = entry.flags & IDS_CONTENT_CASE, h = entry.flags & IDS_CONTENT_HTTP;
        std::string form = h ? PlainDecoded(payload) : payload;
        std::string pattern = entry.pattern;
        if (!c) form = Upper(form), pattern = Upper(pattern);
        int64_t length = int64_t(form.size()), n = int64_t(pattern.size());
        // Once something was found, its end replaces the written offset, even if this entry uses
        // another form of the payload.
        int64_t start = carried >= 0 ? carried : entry.window ? entry.window->first : 0;
        int64_t depth = entry.window ? entry.window->second : length;
        // Depth 0 means a window exactly as long as the pattern. This comes before the cut, so
        // that such a window is also trimmed at the end of the form.
        if (depth == 0) depth = n;
        // A start behind the end makes depth negative, so the next test rejects even an empty
        // pattern: start 4 with length 3 gives -1.
        if (start + depth > length) depth = length - start;
        if (n > depth) return false;
        int64_t found = -1;
        for (int64_t p = start; p + n <= start + depth && found < 0; ++p) {
            if (form.compare(size_t(p), size_t(n), pattern) == 0) found = p;
        }
        if (found < 0) return false;
        // An empty pattern has n = 0 and leaves the start where it was found.
        carried = found + n;
    }
    return true;
}

TEST_F(ContentSearchTest, IndexedSearchAgreesWithPlainSearch) {
    // The fixed seed gives the same 3000 cases on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Few distinct characters make chance matches frequent, and '%', '4' and '1' let escapes arise
    // by themselves.
    const char alphabet[] = "aaabAB%41 ";
    auto text = [&](size_t maxLength) {
        std::string s;
        for (size_t i = 0, n = random() % (maxLength + 1); i < n; ++i)
            s += alphabet[random() % (sizeof(alphabet) - 1)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string payload = (random() % 3 == 0 ? "GET " : "") + text(40);
        std::vector<EntrySpec> entries;
        for (size_t e = 0, count = 1 + random() % 3; e < count; ++e) {
            // Flags 0 to 3 reach all four forms, and a length of 0 to 5 includes the empty
            // pattern.
            EntrySpec entry{text(5), uint32_t(random() % 4)};
            // About half of the entries get a window, with depth 0 and windows reaching past the
            // payload among them.
            if (random() % 2) entry.window = std::pair{uint32_t(random() % 12), uint32_t(random() % 20)};
            entries.push_back(entry);
        }
        Load(payload);
        ContentList list{};
        for (const EntrySpec& entry : entries) list.Add(entry);
        bool expected = PlainSearch(payload, entries);
        std::string trace = "payload '" + payload + "'";
        for (const EntrySpec& entry : entries)
            trace += " / '" + entry.pattern + "' " + std::to_string(entry.flags);
        SCOPED_TRACE(trace);
        // Stops at the first disagreement, with the payload and patterns of that round in the
        // trace.
        ASSERT_EQ(IdsMatchContentList(match, list.head()), expected);
    }
}

}  // namespace
