// CInlineString: growth rule, Empty, concatenation, allocation failure.
#include "vorlane/inline_string.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/platform.h"

namespace {

// Checks when the string keeps its text in the inline buffer, when it moves to the heap, and that
// the text survives each move. Repeat makes texts of an exact length, so that a case lands on a
// chosen side of a capacity boundary. Length, capacity and the data pointer together show whether
// a buffer was replaced. The last test turns on a heap failure switch in the platform layer, which
// has to be off again before other tests run.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(InlineString, EmptyTextStaysInline) {
    CInlineString fromNull(nullptr), fromEmpty(""), plain;
    for (const CInlineString* s : {&fromNull, &fromEmpty, &plain}) {
        EXPECT_EQ(s->GetLength(), 0u);
        EXPECT_EQ(s->GetCapacity(), 128u);
        EXPECT_TRUE(s->UsesInlineBuffer());
        EXPECT_STREQ(s->c_str(), "");
    }
}

TEST(InlineString, GrowthBoundaries) {
    struct Case {
        size_t length;
        uint32_t capacity;
        bool inlineBuffer;
    };
    // need = length + 1; up to 128 inline, else the next multiple of 256 strictly above need
    const Case cases[] = {{127, 128, true},  {128, 256, false}, {254, 256, false},
                          {255, 512, false}, {299, 512, false}, {511, 768, false}};
    // Length 127 needs 128 bytes and stays inline, while 128 needs 129 and takes 256. Length 255
    // needs exactly 256, and since the capacity must be strictly above the need, it takes 512.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CInlineString appended;
        // Appending to an empty string and constructing from text must end with the same capacity.
        appended.Append(Repeat('a', c.length).c_str());
        CInlineString constructed(Repeat('b', c.length).c_str());
        for (const CInlineString* s : {&appended, &constructed}) {
            EXPECT_EQ(s->GetLength(), c.length);
            EXPECT_EQ(s->GetCapacity(), c.capacity);
            EXPECT_EQ(s->UsesInlineBuffer(), c.inlineBuffer);
        }
    }
}

TEST(InlineString, AppendingNothingChangesNothing) {
    // 200 characters are already on the heap, so an unchanged pointer below shows that nothing was
    // reallocated.
    CInlineString s(Repeat('x', 200).c_str());
    const char* data = s.c_str();
    s.Append(nullptr).Append("");
    EXPECT_EQ(s.GetLength(), 200u);
    EXPECT_EQ(s.GetCapacity(), 256u);
    EXPECT_EQ(s.c_str(), data);
}

TEST(InlineString, StepwiseGrowthKeepsText) {
    CInlineString s;
    std::string expected;
    // Appends 3000 characters in small steps, crossing many capacity boundaries with text already
    // in place.
    for (int i = 0; i < 300; ++i) {
        s.Append("0123456789");
        expected += "0123456789";
    }
    EXPECT_EQ(std::string(s.c_str()), expected);
    EXPECT_EQ(s.GetCapacity() % 256, 0u);
    EXPECT_GT(s.GetCapacity(), s.GetLength());
}

TEST(InlineString, EmptyAfterGrowthReturnsInlineAndCanRegrow) {
    CInlineString s(Repeat('x', 300).c_str());
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 128u);
    EXPECT_TRUE(s.UsesInlineBuffer());
    // 130 characters need 131 bytes and take 256, not the 512 held before Empty, so growth starts
    // afresh.
    s.Append(Repeat('y', 130).c_str());
    EXPECT_EQ(s.GetCapacity(), 256u);
    EXPECT_EQ(std::string(s.c_str()), Repeat('y', 130));
}

TEST(InlineString, ConcatenationLeavesOperandUnchanged) {
    const CInlineString left("ab");
    EXPECT_STREQ((left + "cd").c_str(), "abcd");
    EXPECT_STREQ((left + CInlineString("ef")).c_str(), "abef");
    EXPECT_STREQ((left + -42).c_str(), "ab-42");
    // A literal 0 could also convert to a null pointer; the integer overload must be taken and
    // give a digit.
    EXPECT_STREQ((left + 0).c_str(), "ab0");
    EXPECT_STREQ((left + static_cast<int32_t>(2147483647)).c_str(), "ab2147483647");
    // The smallest int32_t has no positive counterpart, so a conversion that simply negates the
    // value would overflow. It is written as a subtraction because 2147483648 does not fit the
    // type.
    EXPECT_STREQ((left + static_cast<int32_t>(-2147483647 - 1)).c_str(), "ab-2147483648");
    EXPECT_STREQ((left + 'z').c_str(), "abz");
    EXPECT_STREQ(left.c_str(), "ab");
}

TEST(InlineString, SelfConcatenationAndSelfAppend) {
    // 100 characters fit inline but twice as many need 201 bytes, so the self-append below has to
    // change buffers.
    CInlineString s(Repeat('q', 100).c_str());
    CInlineString twice = s + s;
    EXPECT_EQ(std::string(twice.c_str()), Repeat('q', 200));
    EXPECT_EQ(s.GetLength(), 100u);
    s.Append(s.c_str());  // the source moves to the heap while it is read
    EXPECT_EQ(std::string(s.c_str()), Repeat('q', 200));
    // The source lies in the buffer being replaced, so clearing the string before reading it would
    // lose the text.
    s = s.c_str();
    EXPECT_EQ(std::string(s.c_str()), Repeat('q', 200));
}

TEST(InlineString, AssignmentReplacesText) {
    CInlineString s(Repeat('x', 400).c_str());
    s = "short";
    EXPECT_STREQ(s.c_str(), "short");
    EXPECT_TRUE(s.UsesInlineBuffer());
    CInlineString other(Repeat('y', 140).c_str());
    s = other;
    EXPECT_EQ(std::string(s.c_str()), Repeat('y', 140));
    // The reference names the same object without writing s = s, which some compilers warn about.
    const CInlineString& same = s;
    s = same;  // self-assignment keeps the text
    EXPECT_EQ(std::string(s.c_str()), Repeat('y', 140));
}

TEST(InlineString, HeapFailureThrowsAndKeepsText) {
    CInlineString s("kept");
    // Both statements below need more than 128 bytes and so must ask for heap memory.
    platform::SetHeapFailureForTest(true);
    EXPECT_THROW(s.Append(Repeat('z', 200).c_str()), std::bad_alloc);
    EXPECT_THROW(CInlineString big(Repeat('z', 200).c_str()), std::bad_alloc);
    platform::SetHeapFailureForTest(false);
    // A failed append leaves text and capacity as they were.
    EXPECT_STREQ(s.c_str(), "kept");
    EXPECT_EQ(s.GetCapacity(), 128u);
}

}  // namespace
