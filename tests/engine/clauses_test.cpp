// Rule bodies and header clauses: what each clause stores, how bodies end, every clause message with
// its exact error text, address, port and application-name lists, and the application-name hash.
#include "engine/clauses.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler_test_support.h"

namespace {

using compiler_test::CompilerTest;

// One row of the tables below: a source text paired with the exact string it must give. The same
// shape serves rule dumps, error texts and the bracketed lists of SplitApps, so the meaning of the
// second field depends on which helper the test's loop calls.
struct BodyCase {
    const char* text;
    const char* expected;  // the rule's dump, or the error text
};

// In the expected dumps, ip= and mask= are sums of one bit per clause present, and a clause that
// is absent prints nothing. For TCP, source is 1, dest 2, tcp_flag 4, tcp_options 8, window 16 and
// content 32, so dest with content gives 34. For IP, saddr is 1, daddr 2, tos 4, tot_len 8, ttl
// 16, ip_options 32 and ip_flag 64, so the row with the last five gives 124.
TEST_F(CompilerTest, ClausesStoreTheirFields) {
    const BodyCase cases[] = {
        {"rule tcp, dest = (80), content = \"GET\", msg = \"web\";",
         "tcp mask=34 dest=(80) content=[\"GET\" f0] msg=\"web\""},
        {"rule tcp, foo = 1, dest = (80);", "tcp mask=2 dest=(80)"},  // unknown clauses are skipped
        {"rule udp, source = (53), tcp_flag & syn;", "udp mask=1 source=(53)"},  // no UDP keyword
        {"rule tcp, x = (1, 2) y, dest = (9);",
         "error: Error in word \"2 \", In line 1: Invalid TCP structure!"},
        {"rule tcp, dest = (70000);", "tcp mask=2 dest=(4464)"},
        {"rule tcp, dest = (1-1024, 80, 0-0, 2000-1000), source = (0x50);",
         "tcp mask=3 source=(80) dest=(1-1024,80,0-0,2000-1000)"},
        {"rule tcp, tcp_flag = 0;", "tcp mask=4 tcp_flag=0"},
        {"rule tcp, tcp_flag & syn|ack;", "tcp mask=4 tcp_flag&18"},
        {"rule tcp, TCP_FLAG > FIN|Syn|rst|PSH|ack|urg|0;", "tcp mask=4 tcp_flag>63"},
        {"rule tcp, tcp_options >= 2, window < 1024;", "tcp mask=24 tcp_options>=2 window<1024"},
        {"rule icmp, type = 8;", "icmp mask=1 type=8"},
        {"rule icmp, code >= 3, type < 0x10;", "icmp mask=3 type<16 code>=3"},
        {"rule tcp, tos & 16, tot_len > 40, TTL < 5, ip_options = 0, ip_flag & 16384;",
         "tcp ip=124 tos&16 tot_len>40 ttl<5 ip_options=0 ip_flag&16384"},
        {"rule udp, saddr = (10.0.0.0/8), daddr = (-10.0.0.0/8, 0.0.0.0/0);",
         "udp ip=3 saddr=(10.0.0.0/255.0.0.0) daddr=(-10.0.0.0/255.0.0.0,0.0.0.0/0.0.0.0)"},
        {"rule udp, saddr = (010.0x1.0.255/32, 10.0.0.1/8, 1.2.3.4/1, 1.2.3.4/31);",
         "udp ip=1 "
         "saddr=(8.1.0.255/255.255.255.255,10.0.0.1/255.0.0.0,1.2.3.4/128.0.0.0,1.2.3.4/255.255.255.254)"},
        {"rule tcp, host_type = SERVER;", "tcp"},
        {"rule tcp, host_type = passive;", "tcp host_type=2"},
        {"rule udp, host_type = \"ACTIVE\", host_type = other;", "udp host_type=1"},
        {"rule icmp, msg = \"Port scan\", app = \"a.exe, b.exe\";",
         "icmp msg=\"Port scan\" app=(b.exe,a.exe)"},
        {"rule tcp, app = \"\";", "tcp"},
        // a repeated clause replaces its value; app, content and regexpcontent add to their lists
        {"rule tcp, dest = (1), msg = a, ttl = 1, saddr = (1.1.1.1/32), dest = (2), msg = b, ttl = 2,"
         " saddr = (2.2.2.2/32);",
         "tcp ip=17 saddr=(2.2.2.2/255.255.255.255) ttl=2 mask=2 dest=(2) msg=\"b\""},
        {"rule udp, app = \"a.exe, b.exe\", app = \"c.exe\";", "udp app=(c.exe,b.exe,a.exe)"},
        // keywords and flag names ignore letter case
        {"RULE Tcp, DEST = (80), Msg = x, Source = (1);", "tcp mask=3 source=(1) dest=(80) msg=\"x\""},
    };
    // CompileOne reports a failed compile as "error: " plus the message instead of aborting, which
    // lets a failing text sit among the good ones. EXPECT lets the loop go on after a mismatch,
    // and the trace names the row that caused it.
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileOne(c.text), c.expected);
    }
}

TEST_F(CompilerTest, BodyMessages) {
    const BodyCase cases[] = {
        {"rule tcp, dest = (80)", "In line 1: Missing ',' or ';'!"},
        {"rule tcp, ;", "Error in word \"; \", In line 1: Invalid TCP structure!"},
        {"rule udp, dest = (1),", "In line 1: Invalid UDP structure!"},
        {"rule icmp, ;", "Error in word \"; \", In line 1: Invalid ICMP structure!"},
        {"rule tcp, 5;", "Error in word \"5 \", In line 1: Invalid TCP structure!"},
        {"rule tcp,", "In line 1: Invalid TCP structure!"},
        {"rule tcp, dest = (80) msg = x;", "Error in word \"msg \", In line 1: Missing ',' or ';'!"},
        {"rule tcp, dest = (80) / msg = x;", "Error in word \"/ \", In line 1: Missing ','!"},
        {"rule tcp,\n dest = (80),\n\n tcp_flag syn;",
         "Error in word \"syn \", In line 4: Missing operator behind \"tcp_flag\"!"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// The expected separators depend on how far an entry has got. Behind a lone port '-' is still
// possible, so "(1 2)" asks for '-', ',' or ')'; behind the finished range in "(1-2" only ',' or
// ')' remain. A wrong punctuation mark gives the shorter "Missing ','!" in both places. An
// operator is quoted without the trailing blank that the other tokens get.
TEST_F(CompilerTest, PortListMessages) {
    const BodyCase cases[] = {
        {"rule tcp, dest = 80;",
         "Error in word \"80 \", In line 1: Missing '(' at the beginning of PORT definition!"},
        {"rule tcp, dest =", "In line 1: Missing '(' at the beginning of PORT definition!"},
        {"rule tcp, dest = ();", "Error in word \") \", In line 1: Invalid port format!"},
        {"rule tcp, dest = (1, x);", "Error in word \"x \", In line 1: Invalid port format!"},
        {"rule tcp, dest = (1-);", "Error in word \") \", In line 1: Missing constant behind '-'!"},
        {"rule tcp, dest = (1-2", "In line 1: Missing ',' or ')'!"},
        {"rule tcp, dest = (1 2);", "Error in word \"2 \", In line 1: Missing '-', ',' or ')'!"},
        {"rule tcp, dest = (1", "In line 1: Missing '-', ',' or ')'!"},
        {"rule tcp, dest = (1-2 3);", "Error in word \"3 \", In line 1: Missing ','!"},
        {"rule tcp, dest = (1;", "Error in word \"; \", In line 1: Missing ','!"},
        {"rule tcp, dest (80);", "Error in word \"( \", In line 1: Missing '=' behind \"dest\"!"},
        {"rule udp, source > (80);", "Error in word \">\", In line 1: Missing '=' behind \"source\"!"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// The first number of an address decides whether there is an address at all: 256 there gives
// "Missing IP address behind '('!", but the same 256 in the last place gives "Invalid IP
// address'!". Mask lengths stop at 32, so /33 is refused with the same text as a mask that is no
// number. The last row fails in its third entry, after two good ones were stored.
TEST_F(CompilerTest, AddressListMessages) {
    const BodyCase cases[] = {
        {"rule tcp, saddr (1.2.3.4/32);", "Error in word \"( \", In line 1: Missing '=' behind \"saddr\"!"},
        {"rule tcp, daddr;", "Error in word \"; \", In line 1: Missing '=' behind \"daddr\"!"},
        {"rule tcp, saddr = 1.2.3.4/32;", "Error in word \"1 \", In line 1: Missing '(' before IP address!"},
        {"rule tcp, saddr = (x);", "Error in word \"x \", In line 1: Missing IP address behind '('!"},
        {"rule tcp, saddr = (-);", "Error in word \") \", In line 1: Missing IP address behind '('!"},
        {"rule tcp, saddr = (256.0.0.0/8);",
         "Error in word \"256 \", In line 1: Missing IP address behind '('!"},
        {"rule tcp, saddr = (10.0.0/8);", "Error in word \"/ \", In line 1: Invalid IP address'!"},
        {"rule tcp, saddr = (10.0.0.256/8);", "Error in word \"256 \", In line 1: Invalid IP address'!"},
        {"rule tcp, saddr = (10.0.0.", "In line 1: Invalid IP address'!"},
        {"rule tcp, saddr = (10.0.0.1 8);",
         "Error in word \"8 \", In line 1: Missing '/' behind IP address!"},
        {"rule tcp, saddr = (10.0.0.1/33);", "Error in word \"33 \", In line 1: Missing mask behind '/'!"},
        {"rule tcp, saddr = (10.0.0.1/x);", "Error in word \"x \", In line 1: Missing mask behind '/'!"},
        {"rule tcp, saddr = (10.0.0.1/8 x);",
         "Error in word \"x \", In line 1: Missing ',' or ')' behind mask!"},
        {"rule tcp, saddr = (10.0.0.1/8", "In line 1: Missing ',' or ')' behind mask!"},
        {"rule tcp, saddr = (10.0.0.1/8;", "Error in word \"; \", In line 1: Missing ',' behind mask!"},
        {"rule tcp, saddr = (1.1.1.1/8, 2.2.2.2/8, 3", "In line 1: Invalid IP address'!"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// The texts are compared to the letter because their wording differs from clause to clause: IP
// clauses repeat the keyword unquoted and as it was typed (TTL stays in capitals), while TCP and
// ICMP clauses quote it. A flag list needs a name on both sides of '|', and the number 1 is
// refused although 0 is accepted as a value elsewhere.
TEST_F(CompilerTest, ComparisonAndFlagMessages) {
    const BodyCase cases[] = {
        {"rule tcp, tos 5;", "Error in word \"5 \", In line 1: Missing operator behind tos!"},
        {"rule tcp, TTL 5;", "Error in word \"5 \", In line 1: Missing operator behind TTL!"},
        {"rule udp, ip_flag", "In line 1: Missing operator behind ip_flag!"},
        {"rule tcp, ttl = x;", "Error in word \"x \", In line 1: Missing constant behind an operator!"},
        {"rule tcp, tot_len > 5 6;", "Error in word \"6 \", In line 1: Missing ',' or ';'!"},
        {"rule tcp, foo = 1", "Error in word \"foo \", In line 1: Invalid IP structure format"},
        {"rule tcp, tcp_flag syn;",
         "Error in word \"syn \", In line 1: Missing operator behind \"tcp_flag\"!"},
        {"rule tcp, tcp_flag & syn|foo;", "Error in word \"foo \", In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & syn ack;", "Error in word \"ack \", In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & syn / ack;", "Error in word \"/ \", In line 1: Missing '|' in \"tcp_flag\"!"},
        {"rule tcp, tcp_flag & 1;", "Error in word \"1 \", In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & ,", "Error in word \", \", In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & syn||ack;", "Error in word \"| \", In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag &", "In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & syn", "In line 1: Invalid tcp_flag!"},
        {"rule tcp, tcp_flag & syn|", "In line 1: Missing ',' or ';'!"},
        {"rule tcp, tcp_options 5;",
         "Error in word \"5 \", In line 1: Missing operator behind \"tcp_options\"!"},
        {"rule tcp, tcp_options = x;", "Error in word \"x \", In line 1: Missing constant behind operator!"},
        {"rule tcp, window 5;", "Error in word \"5 \", In line 1: Missing operator behind \"window\"!"},
        {"rule tcp, window = ;", "Error in word \"; \", In line 1: Missing constant behind operator!"},
        {"rule icmp, type 8;", "Error in word \"8 \", In line 1: Missing operator behind \"type\"!"},
        {"rule icmp, type = x;", "Error in word \"x \", In line 1: Missing constant behind constant!"},
        {"rule icmp, code 0;", "Error in word \"0 \", In line 1: Missing operator behind \"code\"!"},
        {"rule icmp, code = x;", "Error in word \"x \", In line 1: Missing constant behind operator!"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// These clauses check the kind of token, not its meaning. A number or a parenthesis is refused as
// content, whereas an unknown host_type word such as SERVER compiles, as the table of stored
// fields shows.
TEST_F(CompilerTest, MsgAppAndHostTypeMessages) {
    const BodyCase cases[] = {
        {"rule tcp, msg x;", "Error in word \"x \", In line 1: Missing '=' behind \"msg\"!"},
        {"rule tcp, msg = 5;", "Error in word \"5 \", In line 1: Missing \"msg\" content!"},
        {"rule udp, app \"x\";", "Error in word \"x \", In line 1: Missing '=' behind \"app\"!"},
        {"rule udp, app = (x);", "Error in word \"( \", In line 1: Missing \"app\" content!"},
        {"rule icmp, host_type ACTIVE;",
         "Error in word \"ACTIVE \", In line 1: Missing '=' behind \"host_type\"!"},
        {"rule icmp, host_type = 1;", "Error in word \"1 \", In line 1: Missing \"host_type\" content!"},
        {"rule icmp, host_type =", "In line 1: Missing \"host_type\" content!"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// Calling the IP clause parser directly reaches a check that a compiled rule text cannot trigger.
// It must return false and also record the message itself.
TEST_F(CompilerTest, IpClauseStartsAtAWord) {
    // the body parsers hand only words to the IP clauses; a direct call may hand anything
    IDS_TOKEN* tokens = IdsTokenize(compile, "5, ttl = 1;");
    IDS_RULE rule{};
    IdsCursor cursor{tokens, 1, &compile};
    EXPECT_FALSE(IdsParseIpClause(cursor, &rule));
    EXPECT_STREQ(IdsLastErrorText(compile), "Error in word \"5 \", In line 1: Invalid IP structure!");
    // The tokens were made by this test and not by a compile, so the test has to release them.
    IdsFreeTokens(tokens);
}

// ---- Application-name lists -------------------------------------------------------------------------------

std::string SplitApps(const char* text) {
    // With no list to extend, the result holds just the names of this text; the caller of the
    // parser owns it.
    IDS_APP_NAME* list = IdsParseAppList(nullptr, text);
    std::string out;
    // Brackets make blanks inside a name visible, so "[ a.exe]" and "[a.exe]" cannot be confused
    // in a failure.
    for (const IDS_APP_NAME* app = list; app != nullptr; app = app->next) {
        out += "[" + std::string(app->name) + "]";
        // Checking the stored hash here covers it for the whole table of splits, not just for one
        // name.
        EXPECT_EQ(app->hash, IdsHashAppName(app->name));
    }
    IdsFreeAppList(list);
    return out;
}

// Names come out last first, the same order in which a repeated app clause puts its names ahead of
// earlier ones. Blanks behind a comma and at the end of a name are dropped, and blanks inside it
// stay.
TEST(AppListTest, SplitsAtCommasInReverseOrder) {
    const BodyCase cases[] = {
        {"a.exe, b.exe", "[b.exe][a.exe]"},
        {"x.exe", "[x.exe]"},
        {" a.exe ,\tb.exe\t ", "[b.exe][ a.exe]"},  // blanks at the very start are kept
        {"my app.exe,c", "[c][my app.exe]"},
        // empty names are dropped
        {"a,,b", "[b][a]"},
        {",a", "[a]"},
        {"a,", "[a]"},
        {"a, \t ,b", "[b][a]"},
        {"", ""},
        {",", ""},
        {"   ", ""},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitApps(c.text), c.expected);
    }
}

// The expected numbers follow from doubling the hash and adding the lower-cased byte: "ab" is 2 *
// 97 + 98 = 292. Null and the empty text both give 0.
TEST(AppListTest, HashFoldsLetterCaseAndSignsHighBytes) {
    EXPECT_EQ(IdsHashAppName(nullptr), 0u);
    EXPECT_EQ(IdsHashAppName(""), 0u);
    EXPECT_EQ(IdsHashAppName("A"), 97u);
    EXPECT_EQ(IdsHashAppName("a"), 97u);
    EXPECT_EQ(IdsHashAppName("ab"), 292u);
    EXPECT_EQ(IdsHashAppName("Ab"), IdsHashAppName("aB"));
    // The byte is added as a signed value, so 0x80 counts as -128, which is 0xFFFFFF80 in 32 bits.
    EXPECT_EQ(IdsHashAppName("\x80"), 0xFFFFFF80u);
    // 0xFF counts as -1 behind the doubled 'a': 194 - 1 = 193. Adding it as 255 would give 449.
    EXPECT_EQ(IdsHashAppName("a\xFF"), 2 * 97u - 1);
    // long names wrap modulo 2^32: only the last 32 bytes count
    std::string last32(32, 'q');
    // A byte with 32 more behind it has been doubled 32 times, so its share is a multiple of 2^32
    // and vanishes. The two prefixes differ in both text and length to show that neither matters.
    EXPECT_EQ(IdsHashAppName(("abc" + last32).c_str()), IdsHashAppName(("zzzzz" + last32).c_str()));
}

}  // namespace
