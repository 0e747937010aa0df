// vorlane check: every warning and error has a profile that shows it and a twin that does not; the
// text form names the signature and its XML line, --strict turns warnings into status 1, and
// --format jsonl gives one object per finding. Also the example profile's SQL-injection rule.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"
#include "doubles/profile_builder.h"
#include "tools/profile_lines.h"

namespace {

// Runs the check and inspect commands on profiles written to scratch files and compares the exit
// status, the text output and the JSON findings. Most profiles are built in memory: Rule makes a
// signature, Rules puts signatures into a group, ProfileXml renders them, and Findings writes the
// text, runs check and parses one JSON object per line. FindCode then picks the finding under
// test. Tests that depend on exact line numbers use XML written out by hand, or compute the line
// from the rendered text. The last test runs check under a series of address-space limits.
const std::string kExampleProfile = kExamples + "profile.xml";

// The scratch file is removed before the output is parsed, so a line that is no JSON, which makes
// parse throw, leaves no file behind. No output gives an empty vector. The exit status is not
// judged here; a caller that cares passes a pointer for it.
std::vector<nlohmann::json> Findings(const std::string& xml, int* status = nullptr) {
    const std::string path = ScratchPath("check.xml");
    WriteFile(path, xml);
    CliRun run = RunCli({"check", "--format", "jsonl", path});
    unlink(path.c_str());
    if (status != nullptr) *status = run.status;
    std::vector<nlohmann::json> findings;
    for (const std::string& line : SplitLines(run.out)) findings.push_back(nlohmann::json::parse(line));
    return findings;
}

// Gives the first finding with this code, or null. The pointer leads into the caller's vector, so
// the vector has to be a named one that outlives it, and a pointer from before a reassignment of
// the vector must not be used again.
const nlohmann::json* FindCode(const std::vector<nlohmann::json>& findings, const std::string& code) {
    for (const nlohmann::json& finding : findings) {
        if (finding["code"] == code) return &finding;
    }
    return nullptr;
}

// The names sig1, sig2 and so on are what the expected messages and the JSON "signature" values
// below refer to.
SignatureSpec Rule(unsigned number, std::string condition) {
    SignatureSpec signature = Signature(number, std::move(condition));
    signature.name = "sig" + std::to_string(number);
    return signature;
}

// The order of the signatures matters to callers: the shadowed rows swap two rules and expect the
// finding in one order only.
ProfileSpec Rules(std::vector<SignatureSpec> signatures) {
    return OneGroup(std::move(signatures));
}

// Edits the rendered text: the attributes go right behind the first "<Action", in front of those
// already there. A profile without an action makes replace throw, as find then gives npos.
std::string WithAction(std::string xml, const std::string& attributes) {
    const std::string action = "<Action";
    xml.replace(xml.find(action), action.size(), action + " " + attributes);
    return xml;
}

// Cuts the attribute with its leading blank. The search for the closing quote starts 5 characters
// on, behind the opening one. For Id="AB" with its blank at offset 10, the closing quote is at 17
// and 17 + 1 - 10 = 8 characters go. The first Id in the text has to be the signature's, so this
// suits only profiles whose group carries none.
std::string WithoutFirstId(std::string xml) {
    const size_t id = xml.find(" Id=\"");
    xml.erase(id, xml.find('"', id + 5) + 1 - id);
    return xml;
}

// Both strings are whole profiles. The twin needs to lack only this code and may have other
// findings. Several rows can share a code, each for another cause or wording, so the part of the
// message given here tells them apart.
struct FindingCase {
    const char* code;
    const char* says;  // part of the message
    std::string shows, twin;
};

// Builds the table from a few base signatures. Variants are copies with one field changed, so that
// the finding and its absence hang on that field alone. When adding a row, derive the twin from
// the same base, or the row may pass for another reason.
std::vector<FindingCase> Cases() {
    SignatureSpec linked = Rule(1, "rule tcp, dest = (80), msg = \"arm\"");
    linked.links = {SignatureId(2)};
    SignatureSpec target = Rule(2, "rule tcp, dest = (81), msg = \"armed\"");
    SignatureSpec timedTarget = target;
    timedTarget.expirationTime = 1000;
    // Copied from the target that already has an expiration, so the link-to-disabled row and its
    // twin differ only in the switch.
    SignatureSpec offTarget = timedTarget;
    offTarget.enable = 0;
    SignatureSpec unknownLink = linked;
    unknownLink.links = {SignatureId(9)};
    SignatureSpec gId = Rule(1, "rule tcp, msg = \"m\"");
    gId.id = "G0000000000000000000000000000001";
    SignatureSpec duplicate = Rule(1, "rule tcp, dest = (2), msg = \"m\"");
    SignatureSpec ask = Rule(1, "rule tcp, msg = \"m\"");
    ask.packetProcess = "ASK";
    SignatureSpec drop = ask;
    drop.packetProcess = "DROP";
    SignatureSpec loud = Rule(1, "rule tcp, msg = \"m\"");
    loud.severity = 300;
    SignatureSpec quiet = loud;
    quiet.severity = 20;
    SignatureSpec active = Rule(1, "rule tcp, saddr = (192.0.2.1/32), msg = \"m\"");
    active.hostType = "ACTIVE";
    SignatureSpec activeAny = Rule(1, "rule tcp, saddr = (0.0.0.0/0), msg = \"m\"");
    activeAny.hostType = "ACTIVE";
    SignatureSpec passive = Rule(1, "rule tcp, daddr = (192.0.2.1/32), msg = \"m\"");
    passive.hostType = "PASSIVE";
    // The link defaults to the name of the one application group. Passing another name gives a
    // link that leads nowhere, and an empty list gives a group that exists but holds no
    // application.
    auto apps = [](std::vector<std::string> executables, std::string link = "Apps") {
        ProfileSpec profile;
        profile.applicationGroups = {{"Apps", std::move(executables)}};
        profile.groups.push_back({"limited", std::nullopt, link, {Rule(1, "rule tcp, msg = \"m\"")}});
        return ProfileXml(profile);
    };
    // For the rows that turn on the rule text alone: a profile of a single signature with this
    // condition.
    auto one = [](const std::string& condition) { return ProfileXml(Rules({Rule(1, condition)})); };
    const std::string wide = "rule tcp, dest = (80), content = \"GET\", msg = \"wide\"";
    // Whatever matches this rule also matches the wide one, which asks for the same port and "GET"
    // but not for "/x". Placed behind the wide rule it can never be the first to match; placed
    // before it, it can.
    const std::string narrow = "rule tcp, dest = (80), content = \"GET\", content = \"/x\", msg = \"narrow\"";
    // also on a port where the wide rule is no candidate: reached there
    const std::string wider =
        "rule tcp, dest = (80, 8080), content = \"GET\", content = \"/x\", msg = \"wider\"";
    // The rule is the same in both profiles; only the second defines the macro it uses.
    ProfileSpec dns = Rules({Rule(1, "rule udp, dest = $DNS_PORTS, msg = \"dns\"")});
    ProfileSpec dnsDefined = dns;
    dnsDefined.macros = {{"DNS_PORTS", "(53)", 1}};
    return {
        {"unknown-clause", "\"contnet\" is no tcp keyword",
         one("rule tcp, dest = (80), contnet = \"x\", msg = \"m\""),
         one("rule tcp, dest = (80), content = \"x\", msg = \"m\"")},
        {"other-protocol-clause", "belongs to tcp rules",
         one("rule udp, dest = (53), tcp_flag & syn, msg = \"m\""),
         one("rule tcp, dest = (53), tcp_flag & syn, msg = \"m\"")},
        {"other-protocol-clause", "belongs to tcp and udp rules; an icmp rule skips it",
         one("rule icmp, dest = (80), msg = \"m\""), one("rule icmp, type = 8, msg = \"m\"")},
        {"compile-error", "$DNS_PORTS is not defined", ProfileXml(dns), ProfileXml(dnsDefined)},
        {"undefined-variable", "$X is not defined", one("rule tcp, foo = $X, msg = \"m\""),
         one("rule tcp, foo = 1, msg = \"m\"")},
        {"port-above-65535", "read as port 4464", one("rule tcp, dest = (70000), msg = \"m\""),
         one("rule tcp, dest = (7000), msg = \"m\"")},
        {"port-range-reversed", "53-1", one("rule udp, source = (53-1), msg = \"m\""),
         one("rule udp, source = (1-53), msg = \"m\"")},
        {"address-never-matches", "10.0.0.1/8", one("rule tcp, saddr = (10.0.0.1/8), msg = \"m\""),
         one("rule tcp, saddr = (10.0.0.0/8), msg = \"m\"")},
        {"address-never-matches", "earlier entry 10.0.0.0/8",
         one("rule tcp, saddr = (10.0.0.0/8, -10.1.0.0/16), msg = \"m\""),
         one("rule tcp, saddr = (-10.1.0.0/16, 10.0.0.0/8), msg = \"m\"")},
        {"address-never-matches",
         "daddr entry -\"2001:db8::1/32\" has address bits outside its mask and never matches (write "
         "\"2001:db8::/32\")",
         one("rule tcp, daddr = (-\"2001:db8::1/32\", \"::/0\"), msg = \"m\""),
         one("rule tcp, daddr = (-\"2001:db8::/32\", \"::/0\"), msg = \"m\"")},
        {"address-list-never-passes", "saddr list", one("rule tcp, saddr = (-10.0.0.0/8), msg = \"m\""),
         one("rule tcp, saddr = (-10.0.0.0/8, 0.0.0.0/0), msg = \"m\"")},
        {"address-list-never-passes", "daddr list", one("rule tcp, daddr = (-\"fe80::/10\"), msg = \"m\""),
         one("rule tcp, daddr = (-\"fe80::/10\", \"::/0\"), msg = \"m\"")},
        {"content-window-too-small", "holds only 3",
         one("rule tcp, content = \"abcdef\" (0, 3), msg = \"m\""),
         one("rule tcp, content = \"abcdef\" (0, 6), msg = \"m\"")},
        {"regex-dialect", "\"\\s\" is the letter itself",
         one("rule tcp, regexpcontent = \".*a\\s+b.*\", msg = \"m\""),
         one("rule tcp, regexpcontent = \".*a[ ]+b.*\", msg = \"m\"")},
        {"regex-dialect", "regexpcontent \".*a\\d.*\": \"\\d\" is the letter itself",
         one("rule tcp, regexpcontent = \".*a\\d.*\", msg = \"m\""),
         one("rule tcp, regexpcontent = \".*a[0-9].*\", msg = \"m\"")},
        {"regex-dialect", "\"?\" is the byte", one("rule tcp, regexpcontent = \".*https?.*\", msg = \"m\""),
         one("rule tcp, regexpcontent = \".*http.*\", msg = \"m\"")},
        {"regex-whole-window", "begin it with .*", one("rule tcp, regexpcontent = \"GET .*\", msg = \"m\""),
         one("rule tcp, regexpcontent = \".*GET .*\", msg = \"m\"")},
        {"regex-modifier", "H has no effect", one("rule tcp, regexpcontent = \".*x.*\" H, msg = \"m\""),
         one("rule tcp, regexpcontent = \".*x.*\", msg = \"m\"")},
        {"regex-budget", "budget of 100000 steps",
         one("rule tcp, regexpcontent = \".*\\(ab\\).*\\1.*\", msg = \"m\""),
         one("rule tcp, regexpcontent = \"\\(ab\\)x\\1\", msg = \"m\"")},
        {"missing-msg", "no msg", one("rule tcp, dest = (80)"), one("rule tcp, dest = (80), msg = \"m\"")},
        {"host-type-addresses", "ACTIVE", ProfileXml(Rules({active})), ProfileXml(Rules({activeAny}))},
        {"host-type-addresses", "PASSIVE", ProfileXml(Rules({passive})), ProfileXml(Rules({activeAny}))},
        {"app-only-unreachable", "all patterns", apps({"a*.exe"}), apps({"a*.exe", "abc.exe"})},
        {"shadowed", "signature \"sig1\"", ProfileXml(Rules({Rule(1, wide), Rule(2, narrow)})),
         ProfileXml(Rules({Rule(1, narrow), Rule(2, wide)}))},
        {"shadowed", "is tried first", ProfileXml(Rules({Rule(1, wide), Rule(2, narrow)})),
         ProfileXml(Rules({Rule(1, wide), Rule(2, wider)}))},
        {"bad-id", "holds 'G' at position 1", ProfileXml(Rules({gId})),
         ProfileXml(Rules({Rule(1, "rule tcp, msg = \"m\"")}))},
        {"missing-id", "has no Id", WithoutFirstId(ProfileXml(Rules({Rule(1, "rule tcp, msg = \"m\"")}))),
         ProfileXml(Rules({Rule(1, "rule tcp, msg = \"m\"")}))},
        {"duplicate-id", "also the Id of signature \"sig1\"",
         ProfileXml(Rules({Rule(1, "rule tcp, dest = (1), msg = \"m\""), duplicate})),
         ProfileXml(Rules(
             {Rule(1, "rule tcp, dest = (1), msg = \"m\""), Rule(2, "rule tcp, dest = (2), msg = \"m\"")}))},
        {"link-unknown", "names no signature", ProfileXml(Rules({unknownLink, timedTarget})),
         ProfileXml(Rules({linked, timedTarget}))},
        {"link-to-disabled", "switched-off", ProfileXml(Rules({linked, offTarget})),
         ProfileXml(Rules({linked, timedTarget}))},
        {"link-target-without-expiration", "no TriggerExpiration", ProfileXml(Rules({linked, target})),
         ProfileXml(Rules({linked, timedTarget}))},
        {"packet-process", "\"ASK\" gives pass", ProfileXml(Rules({ask})), ProfileXml(Rules({drop}))},
        {"action-flag", "Alert=\"0\"", WithAction(ProfileXml(Rules({drop})), "Alert=\"0\""),
         WithAction(ProfileXml(Rules({drop})), "Alert=\"1\"")},
        {"severity-range", "reported as 7", ProfileXml(Rules({loud})), ProfileXml(Rules({quiet}))},
        {"application-group-unknown", "\"Nobody\"", apps({"a.exe"}, "Nobody"), apps({"a.exe"})},
        {"application-group-empty", "holds no application", apps({}), apps({"a.exe"})},
        {"application-name-split",
         "application \"Apache prod\", host_type = ACTIVE\" of application group \"Apps\" holds a ','",
         apps({"a.exe", "Apache prod\", host_type = ACTIVE"}), apps({"a.exe", "Apache \"prod\" C:\\x"})},
        {"application-name-split", "ends in a blank", apps({"a.exe "}), apps({" a.exe"})},
        {"not-one-statement", "';' outside a string",
         one("rule tcp, dest = (80), msg = \"a\"; rule tcp, dest = (81), msg = \"b\""),
         one("rule tcp, dest = (80), msg = \"a; b\"")},
    };
}

TEST(CheckFindings, EachFindingHasAProfileThatShowsItAndATwinThatDoesNot) {
    for (const FindingCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.code) + ": " + c.says);
        const std::vector<nlohmann::json> shown = Findings(c.shows);
        const nlohmann::json* finding = FindCode(shown, c.code);
        // The lines below read through the pointer, so a missing finding has to end the test here.
        // The dump shows what was reported instead.
        ASSERT_NE(finding, nullptr) << nlohmann::json(shown).dump(1);
        EXPECT_NE((*finding)["message"].get<std::string>().find(c.says), std::string::npos)
            << finding->dump();
        const std::vector<nlohmann::json> twin = Findings(c.twin);
        EXPECT_EQ(FindCode(twin, c.code), nullptr) << nlohmann::json(twin).dump(1);
        for (const nlohmann::json& other : twin) {
            // For these two codes it is not enough that the twin lacks the code: a twin that
            // failed with some other error would show nothing about the rule being accepted. The
            // std::string makes this a comparison of text and not of pointers.
            if (std::string(c.code) == "compile-error" || std::string(c.code) == "not-one-statement") {
                EXPECT_NE(other["severity"], "error") << other.dump();
            }
        }
    }
}

TEST(CheckFindings, AMisspelledKeywordNamesTheSignatureItsLineAndTheSuggestion) {
    const std::string path = ScratchPath("contnet.xml");
    WriteFile(
        path,
        "<IdsSignatureLib>\n"
        "  <Version>1.1.0</Version>\n"
        "  <IdsGlobal>\n"
        "    <IdsSignatureGroupZone>\n"
        "      <IdsSignatureGroup Name=\"Web\">\n"
        "        <IdsSignature Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"passwd\" Severity=\"5\">\n"
        "          <Action PacketProcess=\"DROP\"/>\n"
        "          <IdsTrafficCondition>rule tcp, dest = (80), contnet = \"/etc/passwd\", msg = \"p\""
        "</IdsTrafficCondition>\n"
        "        </IdsSignature>\n"
        "      </IdsSignatureGroup>\n"
        "    </IdsSignatureGroupZone>\n"
        "  </IdsGlobal>\n"
        "</IdsSignatureLib>\n");
    const std::string warning =
        path +
        ":6: signature \"passwd\" (0123456789ABCDEF0123456789ABCDEF): clause \"contnet\" is "
        "no tcp keyword: the compiler skips it up to the next ',' or ';' (did you mean "
        "\"content\"?)\n";
    // Warnings alone leave the status at 0. --strict changes the status and nothing else, which is
    // why its output is compared with the plain run's as a whole.
    CliRun plain = RunCli({"check", path});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, warning + path + ": ok, 1 rule, 1 warning\n");
    CliRun strict = RunCli({"check", "--strict", path});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, plain.out);
    CliRun jsonl = RunCli({"check", "--format", "jsonl", path});
    EXPECT_EQ(jsonl.status, 0);
    // The whole output is parsed as one value, so a second finding or a closing summary line in
    // this format would make parse throw.
    const nlohmann::json finding = nlohmann::json::parse(jsonl.out);
    EXPECT_EQ(finding["file"], path);
    EXPECT_EQ(finding["line"], 6);
    EXPECT_EQ(finding["signature"], "passwd");
    EXPECT_EQ(finding["id"], "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(finding["severity"], "warning");
    EXPECT_EQ(finding["code"], "unknown-clause");
    unlink(path.c_str());
}

TEST(CheckFindings, ControlCharactersOfANameAreEscapedInTheTextForm) {
    // The condition leaves out msg on purpose: the missing-msg finding is what makes check print
    // the signature's name.
    SignatureSpec signature = Rule(1, "rule tcp, dest = (80)");
    signature.name = "clear\x1b[2Jscreen";
    const std::string path = ScratchPath("escape.xml");
    WriteFile(path, ProfileXml(Rules({signature})));
    CliRun text = RunCli({"check", path});
    // A raw escape byte would be acted on by a terminal, here to clear the screen. The text form
    // must show it as the four characters \x1b instead, while JSON has its own escaping and gives
    // back the original name when parsed.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("signature \"clear\\x1b[2Jscreen\""), std::string::npos) << text.out;
    CliRun jsonl = RunCli({"check", "--format", "jsonl", path});
    EXPECT_EQ(nlohmann::json::parse(jsonl.out)["signature"], signature.name)
        << "JSON keeps the name as it is";
    unlink(path.c_str());
}

TEST(CheckFindings, ErrorsThatUsedToSayNothingUseful) {
    // A compile error whose offending token is long: the record is cut to 127 characters, the message in
    // full still names the line and the problem.
    const std::string longWord(120, 'w');
    std::vector<nlohmann::json> cut =
        Findings(ProfileXml(Rules({Rule(1, "rule tcp, dest = \"" + longWord + "\"")})));
    const nlohmann::json* error = FindCode(cut, "compile-error");
    ASSERT_NE(error, nullptr);
    // The text looked for is 163 characters long, 120 of them the word itself, so it could not be
    // found in a record cut to 127.
    EXPECT_NE(error->at("message").get<std::string>().find(longWord +
                                                           " \", In line 1: Missing '(' at the beginning"),
              std::string::npos)
        << error->dump();
    EXPECT_EQ(error->at("signature"), "sig1");
    // An Id of 31 digits cannot be copied into the configuration: said as such.
    SignatureSpec shortId = Rule(1, "rule tcp, msg = \"m\"");
    shortId.id = std::string(31, '1');
    int status = 0;
    std::vector<nlohmann::json> findings = Findings(ProfileXml(Rules({shortId})), &status);
    EXPECT_EQ(status, 1);
    const nlohmann::json* bad = FindCode(findings, "bad-id");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->at("severity"), "error");
    EXPECT_NE(bad->at("message").get<std::string>().find("has 31 characters"), std::string::npos);
    // Nor can an Id of another length on a signature or a group, one the model will not even hand out.
    SignatureSpec longId = Rule(1, "rule tcp, msg = \"m\"");
    longId.id = std::string(33, '1');
    // The blank behind "<IdsSignatureGroup" keeps the search from stopping at
    // "<IdsSignatureGroupZone>", which comes earlier in the text. The attribute is put in front of
    // the group's others.
    auto withGroupId = [](const std::string& id) {
        std::string xml = ProfileXml(Rules({Rule(1, "rule tcp, msg = \"m\"")}));
        const std::string group = "<IdsSignatureGroup ";
        return xml.replace(xml.find(group), group.size(), group + "Id=\"" + id + "\" ");
    };
    // The subject is also the JSON key under which the finding names its element. An Id that is
    // too short is reported with its length, one that is too long only as being over 32.
    const struct {
        const char* subject;
        std::string xml;
        const char* says;
    } lengths[] = {
        {"signature", ProfileXml(Rules({longId})), "more than 32 characters"},
        {"group", withGroupId(std::string(16, 'A')), "has 16 characters"},
        {"group", withGroupId(std::string(33, 'A')), "more than 32 characters"},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.says);
        findings = Findings(c.xml, &status);
        EXPECT_EQ(status, 1);
        // The vector was assigned anew, so the pointer from the previous round is stale and has to
        // be looked up again.
        bad = FindCode(findings, "bad-id");
        ASSERT_NE(bad, nullptr) << nlohmann::json(findings).dump(1);
        EXPECT_EQ(bad->at("severity"), "error");
        // Where the key is absent, null is compared and the check fails with a readable message;
        // at() would throw instead.
        EXPECT_EQ(bad->contains(c.subject) ? bad->at(c.subject) : nullptr,
                  std::string(c.subject) == "group" ? "group" : "sig1");
        EXPECT_NE(bad->at("message").get<std::string>().find(c.says), std::string::npos) << bad->dump();
        EXPECT_EQ(FindCode(findings, "rule-text"), nullptr) << "not the copy's downstream message";
        // An Id of the wrong length must not be taken for none at all, which would give a second,
        // misleading finding.
        EXPECT_EQ(FindCode(findings, "missing-id"), nullptr);
    }
}

TEST(CheckFindings, TheExampleProfileAndTheReadmeRulePassStrict) {
    CliRun example = RunCli({"check", "--strict", kExampleProfile});
    EXPECT_EQ(example.status, 0) << example.out << example.err;
    // The line ends right after the number of rules. A warning would add its count there, so this
    // equality also shows that there are none.
    EXPECT_EQ(example.out, kExampleProfile + ": ok, 30 rules\n");
    // The README's signature, put into the example's first group (it uses the example's macros).
    const std::string readme = ReadFile(VORLANE_SOURCE_DIR "/README.md");
    // The fence and its language tag with the newline take 7 characters, so the signature starts
    // at start + 7. The search for the closing fence begins behind the opening backticks, as it
    // would otherwise find those again. A README that opens the example differently stops the test
    // at the assertion.
    const size_t start = readme.find("```xml\n<IdsSignature ");
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```", start + 6);
    const std::string signature = readme.substr(start + 7, end - start - 7);
    std::string profile = ReadFile(kExampleProfile);
    // Finds the '>' that closes the first group's start tag; one past it is the first place inside
    // the group. The blank in the search text again skips the zone element.
    const size_t group = profile.find('>', profile.find("<IdsSignatureGroup ")) + 1;
    profile.insert(group, "\n" + signature);
    const std::string path = ScratchPath("readme-rule.xml");
    WriteFile(path, profile);
    CliRun withReadme = RunCli({"check", "--strict", path});
    EXPECT_EQ(withReadme.status, 0) << withReadme.out << withReadme.err;
    // The example's 30 rules and the one added.
    EXPECT_EQ(withReadme.out, path + ": ok, 31 rules\n");
    unlink(path.c_str());
}

TEST(ExampleProfile, TheSqlInjectionRuleFindsUnionPlusSelect) {
    const std::string capture = kSharedCaptures + "/http-sqli-dvwa.pcap";
    // An empty result is taken to mean that the capture is absent. Stopping here names the path,
    // where the count of matches below would only say that something was not found.
    ASSERT_FALSE(ReadFile(capture).empty()) << capture << " is missing";
    // The application is given because the example's web rules are limited to an application group
    // and match only frames of its members.
    CliRun run = RunCli({"inspect", "-p", kExampleProfile, "--app", "httpd.exe", capture});
    EXPECT_EQ(run.status, 0) << run.err;
    int matches = 0;
    for (const std::string& line : SplitLines(run.out)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        // The default "" lets events without a msg pass through uncounted, where indexing a const
        // object by a key it lacks is not allowed.
        if (event.value("msg", "") == "SQL injection: UNION SELECT") ++matches;
    }
    // the two requests that send id=1' UNION+SELECT ... (the decoded form keeps the '+')
    EXPECT_EQ(matches, 2) << run.out;
}

}  // namespace

namespace {

TEST(InspectWarnings, ApplicationLimitedRulesWithoutAnApplicationAreNamedOnce) {
    const std::string warning =
        "vorlane: " + kExampleProfile +
        ": warning: 10 rules of application-limited groups (\"Web Attacks\") match only "
        "frames of their applications: give --app or --app-map\n";
    const std::string capture = kExamples + "example.pcap";
    CliRun without = RunCli({"inspect", "-p", kExampleProfile, "--local-addr", "192.168.1.10", capture});
    EXPECT_EQ(without.status, 0) << without.err;
    // rfind with position 0 looks only at the start, so the warning has to be the first thing on
    // standard error.
    EXPECT_EQ(without.err.rfind(warning, 0), 0u) << without.err;
    CliRun with = RunCli({"inspect", "-p", kExampleProfile, "--local-addr", "192.168.1.10", "--app-map",
                          kExamples + "app-map.txt", capture});
    EXPECT_EQ(with.err.find("application-limited"), std::string::npos) << with.err;
}

}  // namespace

namespace {

// One of each element whose values an import reads: a macro, a group, a signature with its action,
// an application item.
const char* const kImportBase =
    "<?xml version=\"1.0\"?>\n"
    "<IdsSignatureLib>\n"
    "  <Version>1.1.0</Version>\n"
    "  <IdsGlobal>\n"
    "    <MacroZone>\n"
    "      <Macro Enable=\"1\" Name=\"WEB\" Type=\"TCP_PORT\" Content=\"(80)\"/>\n"
    "    </MacroZone>\n"
    "    <IdsSignatureGroupZone>\n"
    "      <IdsSignatureGroup Enable=\"1\" Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"Web\" "
    "Severity=\"5\" ApplicationGroupLink=\"Servers\">\n"
    "        <IdsSignature Enable=\"1\" Id=\"11111111111111111111111111111111\" Name=\"sig\" "
    "Severity=\"5\" HostType=\"PASSIVE\">\n"
    "          <Action Enable=\"1\" PacketProcess=\"DROP\"/>\n"
    "          <IdsTrafficCondition>rule tcp, dest = $WEB, msg = \"x\"</IdsTrafficCondition>\n"
    "        </IdsSignature>\n"
    "      </IdsSignatureGroup>\n"
    "    </IdsSignatureGroupZone>\n"
    "    <ApplicationGroupZone>\n"
    "      <ApplicationGroup Name=\"Servers\">\n"
    "        <Executable Enable=\"1\" Version=\"2.4\" FileSize=\"100\" FileLastModifiedDate=\"01/02/2023\" "
    "FileMd5Checksum=\"9E107D9D372BB6826BD81D3542A419D6\" Lockdown=\"0\">httpd.exe</Executable>\n"
    "      </ApplicationGroup>\n"
    "    </ApplicationGroupZone>\n"
    "  </IdsGlobal>\n"
    "</IdsSignatureLib>\n";

// Replaces the first occurrence only, so the text looked for must be specific: Severity="5" alone
// would hit the group, which stands before the signature, and the cases therefore include the
// name. If the text is absent, the failure is recorded and the profile comes back unchanged.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Every value that fails an import: the text form and the JSON finding name the XML line, the
// element (with its kind and name) and the value, with the library's reason.
TEST(CheckImportFailures, NameTheLineTheElementAndTheValue) {
    const struct {
        const char* written;  // in the base profile
        const char* bad;      // replaced by
        // The line on which the element with the bad value starts: 6 for the macro, 9 for the
        // group, 10 for the signature, 11 for its action, 18 for the application item. A value of
        // an action is reported at the action's line but under the signature's name. Without any
        // action, the signature's line is left to point to.
        int line;
        const char* subject;  // as the text names it
        const char* key;      // and the JSON
        const char* name;
        const char* value;  // as the message shows it
    } cases[] = {
        {"Name=\"sig\" Severity=\"5\"", "Name=\"sig\" Severity=\"high\"", 10,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "Severity=\"high\""},
        {"HostType=\"PASSIVE\"", "HostType=\"PASIVE\"", 10,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "HostType=\"PASIVE\""},
        {"<IdsSignature Enable=\"1\"", "<IdsSignature Enable=\"on\"", 10,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "Enable=\"on\""},
        {"PacketProcess=\"DROP\"", "PacketProcess=\"DROP\" Alert=\"maybe\"", 11,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "Alert=\"maybe\""},
        {"<Action Enable=\"1\"", "<Action Enable=\"yes\"", 11,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "Enable=\"yes\""},
        {"<Action Enable=\"1\" PacketProcess=\"DROP\"/>", "", 10,
         "signature \"sig\" (11111111111111111111111111111111)", "signature", "sig", "no <Action> element"},
        {"Name=\"Web\" Severity=\"5\"", "Name=\"Web\" Severity=\"x\"", 9, "group \"Web\"", "group", "Web",
         "Severity=\"x\""},
        {"<IdsSignatureGroup Enable=\"1\"", "<IdsSignatureGroup Enable=\"\"", 9, "group \"Web\"", "group",
         "Web", "Enable=\"\""},
        {"<Macro Enable=\"1\"", "<Macro Enable=\"y\"", 6, "macro \"WEB\"", "macro", "WEB", "Enable=\"y\""},
        {"Type=\"TCP_PORT\"", "Type=\"PORT\"", 6, "macro \"WEB\"", "macro", "WEB", "Type=\"PORT\""},
        {"FileSize=\"100\"", "FileSize=\"big\"", 18, "application item \"httpd.exe\"", "application_item",
         "httpd.exe", "FileSize=\"big\""},
        {"Lockdown=\"0\"", "Lockdown=\"no\"", 18, "application item \"httpd.exe\"", "application_item",
         "httpd.exe", "Lockdown=\"no\""},
        {"FileLastModifiedDate=\"01/02/2023\"", "FileLastModifiedDate=\"13/02/2023\"", 18,
         "application item \"httpd.exe\"", "application_item", "httpd.exe",
         "FileLastModifiedDate=\"13/02/2023\""},
        {"FileMd5Checksum=\"9E107D9D372BB6826BD81D3542A419D6\"", "FileMd5Checksum=\"\"", 18,
         "application item \"httpd.exe\"", "application_item", "httpd.exe", "FileMd5Checksum=\"\""},
        {"<Executable Enable=\"1\"", "<Executable Enable=\"a\"", 18, "application item \"httpd.exe\"",
         "application_item", "httpd.exe", "Enable=\"a\""},
    };
    const std::string path = ScratchPath("import.xml");
    WriteFile(path, kImportBase);
    // The unchanged base has to import first. Only then can each failure below be put down to the
    // one replaced value.
    CliRun good = RunCli({"check", path});
    ASSERT_EQ(good.status, 0) << good.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        WriteFile(path, Replaced(kImportBase, c.written, c.bad));
        CliRun text = RunCli({"check", path});
        EXPECT_EQ(text.status, 1);
        const std::string place = "vorlane: " + path + ":" + std::to_string(c.line) + ": " + c.subject +
                                  ": profile import failed: " + c.value + ": ";
        // The first line has to begin with exactly this place, element and value. What follows is
        // the library's reason, which the table does not fix.
        EXPECT_EQ(text.err.rfind(place, 0), 0u) << text.err;
        EXPECT_NE(text.err.find("\n    because: "), std::string::npos) << "the library's reasons follow";

        CliRun json = RunCli({"check", "--format", "jsonl", path});
        EXPECT_EQ(json.status, 1);
        const std::vector<std::string> lines = SplitLines(json.out);
        // In this format the failure goes to standard output as a finding, and it has to be the
        // only line there.
        ASSERT_EQ(lines.size(), 1u) << json.out << json.err;
        const nlohmann::json finding = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(finding["line"], c.line);
        EXPECT_EQ(finding[c.key], c.name);
        EXPECT_EQ(finding["severity"], "error");
        EXPECT_EQ(finding["code"], "import-failed");
        const std::string message = finding["message"];
        EXPECT_EQ(message.rfind(std::string("profile import failed: ") + c.value + ": ", 0), 0u) << message;
        // Rebuilds the first line of the text form from the JSON message, so the two forms cannot
        // drift apart in wording.
        EXPECT_EQ(text.err.substr(0, text.err.find('\n')),
                  "vorlane: " + path + ":" + std::to_string(c.line) + ": " + c.subject + ": " + message);
    }
    unlink(path.c_str());
}

// XML errors and unreadable files are one JSON finding too, never an empty report.
TEST(CheckImportFailures, XmlAndFileErrorsAreOneJsonFinding) {
    const std::string malformed = kTestFiles + "profiles/malformed.xml";
    const std::string missing = ScratchPath("missing.xml");
    const struct {
        std::string path;
        const char* code;
        int line;
        const char* message;
    } cases[] = {
        {malformed, "xml-error", 5, "malformed XML: Start-end tags mismatch"},
        {missing, "unreadable", 0, "cannot read the file: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CliRun run = RunCli({"check", "--format", "jsonl", c.path});
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> lines = SplitLines(run.out);
        // Exactly one line: a consumer that reads only standard output must not take an error for
        // a profile without findings.
        ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
        const nlohmann::json finding = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(finding["file"], c.path);
        EXPECT_EQ(finding["line"], c.line);
        EXPECT_EQ(finding["severity"], "error");
        EXPECT_EQ(finding["code"], c.code);
        EXPECT_EQ(finding["message"], c.message);
    }
}

// A port that a macro holds is the macro's finding, given once at its line, however many rules use it.
TEST(CheckFindings, AFindingOfAMacroIsGivenOnceAtTheMacrosLine) {
    ProfileSpec profile = Rules({Rule(1, "rule tcp, dest = $WEB, msg = \"a\""),
                                 Rule(2, "rule tcp, dest = $WEB, content = \"b\", msg = \"b\""),
                                 Rule(3, "rule tcp, dest = $WEB, content = \"c\", msg = \"c\"")});
    profile.macros = {{"WEB", "(70000)", 1}};
    const std::string xml = ProfileXml(profile);
    // The line is computed from the position of the macro in the rendered text, so the test holds
    // whatever layout the profile builder gives it.
    const int macroLine = LineOfOffset(xml, static_cast<ptrdiff_t>(xml.find("<Macro ")));
    std::vector<nlohmann::json> ports;
    for (const nlohmann::json& finding : Findings(xml)) {
        if (finding["code"] == "port-above-65535") ports.push_back(finding);
    }
    // Three rules use the macro. A finding for every use would give three here.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]["macro"], "WEB");
    EXPECT_EQ(ports[0]["line"], macroLine);
    // The key is expected to be absent. The vector is not const, so indexing a missing key gives
    // null, which is equal to nullptr.
    EXPECT_EQ(ports[0]["signature"], nullptr);
}

// A macro too long for a variable is refused before the compile, at the macro's line, and the error
// shows no more than a few hundred bytes of it.
TEST(CheckFindings, AMacroTooLongForAVariableIsRefusedAtItsLineInFewWords) {
    // Starts with two characters and grows by two each time, so with the closing bracket the value
    // has 200001 characters, far above the 511 that fit. Two rules refer to it, yet the error has
    // to start with the macro's own line.
    std::string content = "(1";
    while (content.size() < 200000) content += ",1";
    ProfileSpec profile =
        Rules({Rule(1, "rule tcp, dest = $P, msg = \"a\""), Rule(2, "rule tcp, dest = $P")});
    profile.macros = {{"P", content + ")", 1}};
    const std::string xml = ProfileXml(profile);
    const std::string path = ScratchPath("long_macro.xml");
    WriteFile(path, xml);
    const int macroLine = LineOfOffset(xml, static_cast<ptrdiff_t>(xml.find("<Macro ")));
    CliRun run = RunCli({"check", path});
    unlink(path.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("vorlane: " + path + ":" + std::to_string(macroLine) + ": macro \"P\": ", 0), 0u)
        << run.err.substr(0, 500);
    EXPECT_NE(run.err.find("longer than the 511 characters a variable's value holds"), std::string::npos);
    // The bound covers all of standard error, path included, so echoing the value even in part at
    // length would break it.
    EXPECT_LT(run.err.size(), 1000u);
}

// Under an address-space limit a large profile is checked whole or refused as out of memory: never a
// part of it reported as success. The limits run from far too small to enough. Sanitizer builds
// reserve terabytes of address space for their shadow memory at start, so an address-space limit
// only stops them from starting: there the test does not run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLANE_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// GCC announces a sanitizer by a macro, while Clang answers through __has_feature. The test of the
// feature is nested in its own #if because a compiler without __has_feature could not parse the
// call on the same line as the defined() check.
#define VORLANE_NO_ADDRESS_LIMIT 1
#endif
#endif
#ifndef VORLANE_NO_ADDRESS_LIMIT
TEST(CheckOutOfMemory, ALimitedCheckIsWholeOrOutOfMemory) {
    constexpr unsigned kSignatures = 100000;
    std::vector<SignatureSpec> signatures;
    signatures.reserve(kSignatures);
    for (unsigned i = 1; i <= kSignatures; ++i) {
        // The ports run from 1 to 60000 and then repeat: i = 60000 gives 1 + 0 = 1, and i = 60001
        // shares port 2 with i = 1. The content differs for every rule.
        signatures.push_back(Rule(i, "rule tcp, dest = (" + std::to_string(1 + i % 60000) +
                                         "), content = \"x" + std::to_string(i) + "\", msg = \"m\""));
    }
    const std::string path = ScratchPath("large.xml");
    WriteFile(path, ProfileXml(Rules(std::move(signatures))));
    // Used only to run code at the end of the scope: the deleter removes the file and does not
    // free the string, which is an ordinary local. The path is declared earlier and so still
    // exists when the deleter runs.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &path, [](const std::string* p) { unlink(p->c_str()); });  // also when an assertion returns
    const std::string whole = path + ": ok, 100000 rules\n";
    int completed = 0, outOfMemory = 0;
    // Each limit is a quarter above the last, in whole megabytes: 100, 125, 156 and so on up to
    // 1438, which is 13 runs. The next, 1797, is past the end.
    for (long megabytes = 100; megabytes <= 1600; megabytes = megabytes * 5 / 4) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        CliRun run =
            RunProgram("prlimit", {"--as=" + std::to_string(megabytes << 20), kCliPath, "check", path});
        ASSERT_FALSE(run.crashed) << run.err;
        // Just two outcomes are allowed. Success must come with the full count of rules, and
        // failure with nothing on standard output and a message that names the memory. A count for
        // a part of the profile fits neither.
        if (run.status == 0) {
            EXPECT_EQ(run.out, whole);
            ++completed;
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
            ++outOfMemory;
        }
    }
    // Both outcomes have to occur at least once. If the tool's need for memory moved out of the
    // range of limits, one branch above would no longer be tested, and this shows it.
    EXPECT_GT(completed, 0) << "the largest limits are enough";
    EXPECT_GT(outOfMemory, 0) << "the smallest are not";
}
#endif

}  // namespace
