// Support for the tests that run the built vorlane binary: running it with arguments and collecting
// its exit status and output, the paths of the example files, small file helpers, and network
// namespaces of the test's own.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/programs.h"

inline const std::string kCliPath = VORLANE_BINARY_DIR "/tools/vorlane";
inline const std::string kGeneratorPath = VORLANE_BINARY_DIR "/tools/make_example_capture";
inline const std::string kExamples = VORLANE_SOURCE_DIR "/examples/";
inline const std::string kTestFiles = VORLANE_SOURCE_DIR "/tests/tools/";
inline const std::string kSharedCaptures = VORLANE_CAPTURES_DIR;

// Suricata's EVE schema (draft 2020-12) and the script that checks lines against it.
inline const std::string kEveSchema = VORLANE_SOURCE_DIR "/tests/data/eve-schema/suricata-eve-schema.json";
inline const std::string kEveValidator = VORLANE_SOURCE_DIR "/tests/tools/validate_eve.py";

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "" when every line of an EVE output validates against Suricata's schema, else which do not and why.
inline std::string EveSchemaProblems(const std::string& eve) {
    const std::string path = ScratchPath("lines.eve.json");
    WriteFile(path, eve);
    CliRun run = RunProgram("python3", {kEveValidator, kEveSchema, path});
    unlink(path.c_str());
    return run.status == 0 && run.out.find("invalid 0\n") != std::string::npos ? "" : run.out + run.err;
}

inline CliRun RunCli(const std::vector<std::string>& arguments) {
    return RunProgram(kCliPath, arguments);
}

// The records of a JSON Lines output, with their keys in output order.
inline std::vector<nlohmann::ordered_json> ParseJsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> records;
    for (const std::string& line : SplitLines(text)) records.push_back(nlohmann::ordered_json::parse(line));
    return records;
}

// The match events (event 206) of a JSON Lines output.
inline std::vector<nlohmann::ordered_json> MatchEvents(const std::string& jsonLines) {
    std::vector<nlohmann::ordered_json> matches;
    for (nlohmann::ordered_json& record : ParseJsonLines(jsonLines))
        if (record["event"] == 206) matches.push_back(std::move(record));
    return matches;
}

// The value of a summary line ("frames        79" gives "79"), or "" when there is none.
inline std::string SummaryValue(const std::string& err, const std::string& key) {
    for (const std::string& line : SplitLines(err)) {
        if (line.rfind(key + " ", 0) != 0) continue;
        size_t start = line.find_first_not_of(' ', key.size());
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

// A profile of one signature group whose signatures have the given rule texts (Ids 1, 2, ..., names
// "s1", "s2", ..., action PASS).
inline std::string ProfileOfRules(const std::vector<std::string>& conditions) {
    std::string profile =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdsSignatureLib>\n  <Version>1.1.0</Version>\n"
        "  <IdsGlobal>\n    <IdsSignatureGroupZone>\n"
        "      <IdsSignatureGroup Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"Rules\" Severity=\"5\">\n";
    for (size_t i = 0; i < conditions.size(); ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%032zX", i + 1);
        profile += std::string("        <IdsSignature Enable=\"1\" Id=\"") + id + "\" Name=\"s" +
                   std::to_string(i + 1) +
                   "\" Severity=\"5\">\n          <Action Enable=\"1\" Alert=\"1\" LogEvent=\"1\" "
                   "PacketProcess=\"PASS\"/>\n          <IdsTrafficCondition>" +
                   conditions[i] + "</IdsTrafficCondition>\n        </IdsSignature>\n";
    }
    return profile +
           "      </IdsSignatureGroup>\n    </IdsSignatureGroupZone>\n  </IdsGlobal>\n</IdsSignatureLib>\n";
}
