// CWexException text form, FormatHex16, CItemArray ownership, debug emission through the hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/hex.h"
#include "core/item_array.h"
#include "core/wex_throw.h"
#include "vorlane/wex_exception.h"

namespace {

// Checks the core helper types by their visible results: the text an exception record dumps, the
// hex form of 16 bytes, which items an array deletes, and the lines that reach the debug hook.
// Exceptions travel as heap pointers, so the test that catches one also releases it. The debug
// test works through two globals, the hook and the list of collected lines, and puts the hook back
// to null when it is done.
TEST(WexException, TextForm) {
    CWexException e(CInlineString("x"), 0, "Action", 42, "WexException");
    EXPECT_STREQ(e.Dump(0).c_str(), "=======EXCEPTION: WexException ==== \nReason Code: 0, Reason:x");
    EXPECT_STREQ(e.Dump(1).c_str(),
                 "=======EXCEPTION: WexException ==== \nFILE:Action:42\nReason Code: 0, Reason:x");
    CWexException negative(CInlineString("create action element failed"), -7, "Vorlane", 1, "WexException");
    EXPECT_STREQ(
        negative.Dump(0).c_str(),
        "=======EXCEPTION: WexException ==== \nReason Code: -7, Reason:create action element failed");
}

TEST(WexException, ThrowHelperFillsRecord) {
    try {
        VORLANE_THROW("IdsSignature", CInlineString("bad"));
        FAIL() << "no throw";
    } catch (CWexException* e) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->reason.c_str(), "bad");
        EXPECT_EQ(e->reasonCode, 0);
        EXPECT_STREQ(e->file.c_str(), "IdsSignature");
        // The line number comes from where the macro stands, so the check asks only for a positive
        // one and survives edits above it.
        EXPECT_GT(e->line, 0);
        EXPECT_STREQ(e->typeName.c_str(), "WexException");
        e->Delete();
    }
}

TEST(FormatHex16, UpperCaseInStorageOrder) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    EXPECT_STREQ(FormatHex16(bytes).c_str(), "000102030405060708090A0B0C0D0E0F");
    // The values run from 0xF0 to 0xFF, so every possible low digit is printed after a high digit
    // of F.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_STREQ(FormatHex16(bytes).c_str(), "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
}

// Adds one to the test's counter on destruction, which makes deletions by the array countable. The
// counter must outlive the array, so the tests declare it first.
struct Counted {
    explicit Counted(int* counter) : deletions(counter) {}
    virtual ~Counted() { ++*deletions; }
    int* deletions;
};

TEST(ItemArray, InsertRemoveAndOwnership) {
    int deletions = 0;
    CItemArray<Counted> items;
    Counted* a = new Counted(&deletions);
    Counted* b = new Counted(&deletions);
    Counted* c = new Counted(&deletions);
    items.Append(a);
    items.InsertAt(0, b);   // b a
    // An index beyond the end is accepted and appends: with two items held, 99 puts c at index 2.
    items.InsertAt(99, c);  // b a c
    ASSERT_EQ(items.Count(), 3u);
    EXPECT_EQ(items.At(0), b);
    EXPECT_EQ(items.At(2), c);
    EXPECT_EQ(items.At(3), nullptr);
    // Removing also deletes the item, so b must not be used from here on.
    items.RemoveAt(0);  // a c
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(items.At(0), a);
    items.RemoveAt(5);  // out of range: nothing
    EXPECT_EQ(items.Count(), 2u);
    items.RemoveAll();
    // One deletion came from RemoveAt(0), and a and c add two more.
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(items.Count(), 0u);
}

TEST(ItemArray, RemoveAllSkipsNullSlots) {
    int deletions = 0;
    CItemArray<Counted> items;
    items.Append(nullptr);
    items.Append(new Counted(&deletions));
    items.Append(nullptr);
    items.RemoveAll();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(items.Count(), 0u);
}

std::vector<std::string> g_lines;
void CollectLine(CInlineString* line) {
    // Copies the text, so the later checks do not depend on how long the line object lives.
    g_lines.emplace_back(line->c_str());
}

TEST(DebugOutput, DroppedWithoutHookAndNewlineWithHook) {
    g_idsDebugHook = nullptr;
    g_lines.clear();
    IdsEmitDebug("before");  // dropped, no error
    g_idsDebugHook = CollectLine;
    CInlineString message("hello");
    IdsEmitDebug(message);
    EXPECT_STREQ(message.c_str(), "hello");  // the message itself is not changed
    IdsReportCaught(new CWexException(CInlineString("boom"), 0, "macro", 3, "WexException"));
    IdsReportCaught(nullptr);
    // Reset before the ASSERT below, which leaves the test on failure and would otherwise keep the
    // hook set for later tests.
    g_idsDebugHook = nullptr;
    // Four calls give two lines: the one made without a hook and the null exception add none.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "hello\n");
    EXPECT_EQ(g_lines[1], "=======EXCEPTION: WexException ==== \nReason Code: 0, Reason:boom\n");
}

}  // namespace
