// Helpers shared by the regex tests: compile a pattern, match a subject given as a string, and print a
// program as one line of text so that a failing case shows what was compiled.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "regex/regex.h"

inline std::vector<uint8_t> CompileOrDie(const std::string& pattern) {
    std::vector<uint8_t> program;
    Regex::Compile(pattern.c_str(), program);
    return program;
}

inline bool Matches(const std::vector<uint8_t>& program, const std::string& subject) {
    return RegexMatch(program.data(), reinterpret_cast<const uint8_t*>(subject.data()),
                      static_cast<uint32_t>(subject.size()));
}

// "BOL CHR 61 CLO ANY END EOL END": opcode names, operands in hex.
inline std::string ProgramText(const std::vector<uint8_t>& program) {
    static const char* const kNames[] = {"END", "CHR", "ANY", "CCL", "BOL", "EOL",
                                         "BOT", "EOT", "BOW", "EOW", "REF", "CLO"};
    std::string text;
    auto hex = [&](uint8_t value) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, " %02X", value);
        text += buffer;
    };
    for (size_t i = 0; i < program.size();) {
        uint8_t opcode = program[i++];
        if (!text.empty()) text += ' ';
        text += opcode < 12 ? kNames[opcode] : "?";
        if (opcode == REGEX_CHR || opcode == REGEX_BOT || opcode == REGEX_EOT || opcode == REGEX_REF) {
            if (i < program.size()) hex(program[i++]);
        } else if (opcode == REGEX_CCL && i < program.size()) {
            size_t count = program[i++];
            text += " " + std::to_string(count);
            for (size_t k = 0; k < 2 * count && i < program.size(); ++k) hex(program[i++]);
        }
    }
    return text;
}
