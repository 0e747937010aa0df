// The constructs that Regex::Compile notes as read otherwise than PCRE reads them: where they stand,
// and that noting changes nothing of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

// The noted constructs of a pattern, as "offset:text" joined with blanks.
std::string Noted(const char* pattern) {
    std::vector<uint8_t> program;
    std::vector<RegexNote> notes;
    Regex::Compile(pattern, program, &notes);
    std::string out;
    for (const RegexNote& note : notes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(note.offset) + ":" + std::string(pattern + note.offset, note.length);
    }
    return out;
}

TEST(RegexNotes, ConstructsThatPcreReadsOtherwise) {
    const struct {
        const char* pattern;
        const char* noted;
    } cases[] = {
        {".*abc.*", ""},
        {"[a-z]+[0-9]*\\.\\*\\\\\\x41", ""},  // escaped literals and \xHH agree with PCRE
        {"https?://", "5:?"},
        {"a|b", "1:|"},
        {"(ab){2}", "0:( 3:) 4:{ 6:}"},
        {"^GET$", "0:^ 4:$"},
        {"\\s\\d\\w\\b\\n\\0", "0:\\s 2:\\d 4:\\w 6:\\b 8:\\n 10:\\0"},
        {"\\(a\\)\\1\\<b\\>", "0:\\( 3:\\) 7:\\< 10:\\>"},
        {"\\xZZ", "0:\\x"},
        {"[\\d]", "1:\\"},
        {"[\\x41-\\x43]", ""},
        {"a*+", "2:+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Noted(c.pattern), c.noted);
        std::vector<uint8_t> plain, noted;
        std::vector<RegexNote> notes;
        Regex::Compile(c.pattern, plain);
        Regex::Compile(c.pattern, noted, &notes);
        EXPECT_EQ(noted, plain);
    }
}

}  // namespace
