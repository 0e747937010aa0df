// docs/rules.md: every rule example passes `vorlane check --strict`, and every example that claims which
// frames of examples/example.pcap (or of a shared capture) it matches gives exactly those events under
// `vorlane inspect`.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli_support.h"
#include "doubles/profile_builder.h"

namespace {

// Builds a profile from each rule or xml block of docs/rules.md and runs the CLI on it. The
// document is split into Blocks, a block's lines are completed to a whole profile and written to a
// scratch file, and check, then inspect if the block claims matches, read that file by its path.
// The info string after the opening fence steers this: its start picks how the profile is built,
// and the words warns, fails and matches= set what is expected. The scratch file is written anew
// and removed for each block.
const std::string kDoc = VORLANE_SOURCE_DIR "/docs/rules.md";

// A fenced block of the document: its info string ("rule matches=...", "xml profile") and its lines.
struct Block {
    int line = 0;  // of the opening fence
    std::string info;
    std::vector<std::string> lines;
};

// Both loops move the same i. The inner one stops on the closing fence and the outer ++i steps
// past it, so a closing fence is not taken for the next opening one. A fence that is never closed
// takes the rest of the text as its lines, and an indented fence is ordinary text.
std::vector<Block> FencedBlocks(const std::string& text) {
    std::vector<Block> blocks;
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        Block block;
        block.line = static_cast<int>(i + 1);
        block.info = lines[i].substr(3);
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) block.lines.push_back(lines[i]);
        blocks.push_back(block);
    }
    return blocks;
}

// The macros of the example profile that the text refers to.
std::string MacrosFor(const std::string& text) {
    // The raw strings need the delimiter m: each holds )" at the end of its Content, which would
    // end a plain R"( string early.
    static const std::vector<std::pair<std::string, std::string>> kMacros = {
        {"HTTP_PORTS", R"m(Type="TCP_PORT" Content="(80, 8000, 8080, 8443)")m"},
        {"DNS_PORTS", R"m(Type="UDP_PORT" Content="(53)")m"},
        {"HOME_NET", R"m(Type="NONE" Content="(10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16)")m"},
        {"EXTERNAL_NET",
         R"m(Type="NONE" Content="(-10.0.0.0/8, -172.16.0.0/12, -192.168.0.0/16, 0.0.0.0/0)")m"},
    };
    std::string macros;
    for (const auto& [name, attributes] : kMacros) {
        if (text.find("$" + name) != std::string::npos)
            macros += "      <Macro Name=\"" + name + "\" Description=\"d\" " + attributes + "/>\n";
    }
    // Without a macro in the text there is no MacroZone element at all, rather than an empty one.
    return macros.empty() ? "" : "    <MacroZone>\n" + macros + "    </MacroZone>\n";
}

// Both arguments go in as they are, so they must be XML already: rule lines are escaped by
// RuleBlockProfile, while xml blocks bring their own markup.
std::string Profile(const std::string& signatures, const std::string& macros) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdsSignatureLib>\n  "
           "<SerialNumber>DOC</SerialNumber>\n"
           "  <Version>1.1.0</Version>\n  <IdsGlobal>\n    <IdsSignatureGroupZone>\n"
           "      <IdsSignatureGroup Id=\"00000000000000000000000000000001\" Name=\"Examples\" "
           "Description=\"d\" Severity=\"5\">\n" +
           signatures + "      </IdsSignatureGroup>\n    </IdsSignatureGroupZone>\n" + macros +
           "  </IdsGlobal>\n</IdsSignatureLib>\n";
}

// One signature per rule line of a rule block.
std::string RuleBlockProfile(const Block& block) {
    std::string signatures;
    int number = 0;
    for (const std::string& line : block.lines) {
        // Other lines of the block, such as remarks, give no signature, but a macro they name is
        // still defined, since MacrosFor gets the whole text.
        if (line.rfind("rule ", 0) != 0) continue;
        char id[33];
        std::snprintf(id, sizeof id, "%08X%024X", block.line, ++number);
        signatures += std::string("        <IdsSignature Enable=\"1\" Id=\"") + id + "\" Name=\"Example " +
                      std::to_string(number) +
                      "\" Description=\"d\" Severity=\"5\">\n"
                      "          <Action Enable=\"1\" Alert=\"1\" LogEvent=\"1\" LogRawTraffic=\"0\" "
                      "PacketProcess=\"PASS\"/>\n          <IdsTrafficCondition>" +
                      XmlEscaped(line) + "</IdsTrafficCondition>\n        </IdsSignature>\n";
    }
    std::string text;
    for (const std::string& line : block.lines) text += line + "\n";
    return Profile(signatures, MacrosFor(text));
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The frames a block claims, as frame number to msg ("" when the claim names no msg).
std::map<uint64_t, std::string> Claimed(const std::string& list) {
    std::map<uint64_t, std::string> frames;
    if (list == "none") return frames;
    // The list "12=ftp,15" gives 12 with "ftp" and 15 with "". The msg runs to the next comma, so
    // digits inside it are not read as frames, and a msg with a comma cannot be claimed whole.
    std::regex item("([0-9]+)(=([^,]+))?");
    for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it)
        frames[std::stoull((*it)[1].str())] = (*it)[3].str();
    return frames;
}

// The events of the capture a claim names: examples/example.pcap or one of the shared captures.
std::map<uint64_t, std::string> Reported(const std::string& profile, const std::string& capture) {
    const std::string path =
        capture == "example.pcap" ? kExamples + capture : kSharedCaptures + "/" + capture;
    CliRun run = RunCli({"inspect", "-p", profile, "--local-addr", "192.168.1.10", "--app-map",
                         kExamples + "app-map.txt", path});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<uint64_t, std::string> frames;
    // Keyed by frame, so of several events for one frame the last msg stays.
    for (const nlohmann::ordered_json& event : MatchEvents(run.out))
        frames[event["packet"].get<uint64_t>()] = event["msg"];
    return frames;
}

TEST(RulesDoc, ExamplesCompileAndMatchWhatTheyClaim) {
    std::string text = ReadFile(kDoc);
    ASSERT_FALSE(text.empty()) << kDoc;
    std::vector<Block> blocks = FencedBlocks(text);
    int ruleBlocks = 0, claims = 0;
    for (const Block& block : blocks) {
        bool rules = block.info.rfind("rule", 0) == 0;
        bool xml = block.info.rfind("xml", 0) == 0;
        if (!rules && !xml) continue;
        SCOPED_TRACE("docs/rules.md:" + std::to_string(block.line));
        std::string profile;
        if (rules) {
            ++ruleBlocks;
            profile = RuleBlockProfile(block);
        } else if (block.info == "xml profile") {
            // A whole document, used as it stands. The info string must be exactly this; other xml
            // blocks are taken as signatures and wrapped in a group.
            profile = Joined(block.lines);
        } else {
            profile = Profile(Joined(block.lines), MacrosFor(Joined(block.lines)));
        }
        std::string path = ScratchPath("doc.xml");
        WriteFile(path, profile);
        // A block marked "warns" shows what check points out: it compiles, with a warning.
        bool warns = block.info.find(" warns") != std::string::npos;
        // A block marked "fails" shows a rule that does not compile.
        bool fails = block.info.find(" fails") != std::string::npos;
        CliRun strict = RunCli({"check", "--strict", path});
        // Under --strict a warning fails the check just as an error does, so both marks expect
        // status 1; the text checks below tell the two apart.
        EXPECT_EQ(strict.status, warns || fails ? 1 : 0) << strict.out << strict.err << "\n" << profile;
        if (fails) {
            EXPECT_NE(strict.err.find("does not compile"), std::string::npos) << strict.err;
        }
        if (warns) {
            EXPECT_NE(strict.out.find("warning"), std::string::npos) << strict.out;
            // The same file passes without --strict, which shows that the warning alone caused the
            // status above.
            EXPECT_EQ(RunCli({"check", path}).status, 0);
        }
        std::smatch claim;
        // In "rule matches=example.pcap:12=ftp,15" the first group is example.pcap and the second
        // 12=ftp,15. The second ends at white space, so a claimed msg cannot contain a space.
        if (std::regex_search(block.info, claim, std::regex("matches=([a-z0-9.-]+\\.pcap):(\\S+)"))) {
            ++claims;
            std::map<uint64_t, std::string> expected = Claimed(claim[2].str());
            std::map<uint64_t, std::string> reported = Reported(path, claim[1].str());
            std::set<uint64_t> expectedFrames, reportedFrames;
            for (const auto& [frame, msg] : expected) expectedFrames.insert(frame);
            for (const auto& [frame, msg] : reported) reportedFrames.insert(frame);
            // Whole sets are compared, so an event on a frame the block does not claim fails as
            // well as a missing one. A claim of none expects the empty set.
            EXPECT_EQ(reportedFrames, expectedFrames);
            for (const auto& [frame, msg] : expected) {
                // A frame that was not reported has already failed above; looking it up with []
                // would also insert it.
                if (msg.empty() || reported.count(frame) == 0) continue;
                EXPECT_EQ(reported[frame], msg) << "frame " << frame;
            }
        }
        std::remove(path.c_str());
    }
    EXPECT_GE(ruleBlocks, 10);  // the extraction found the examples
    EXPECT_GE(claims, 10);
}

}  // namespace
