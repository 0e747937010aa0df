// Support for the tests that run the built vorlane binary: running it with arguments and collecting
// its exit status and output, the paths of the example files, small file helpers, and network
// namespaces of the test's own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

inline const std::string kCliPath = VORLANE_BINARY_DIR "/tools/vorlane";
inline const std::string kGeneratorPath = VORLANE_BINARY_DIR "/tools/make_example_capture";
inline const std::string kExamples = VORLANE_SOURCE_DIR "/examples/";
inline const std::string kTestFiles = VORLANE_SOURCE_DIR "/tests/tools/";
inline const std::string kSharedCaptures = VORLANE_CAPTURES_DIR;

struct CliRun {
    int status = -1;       // exit status; 128 + signal number when a signal ended the run
    bool crashed = false;  // ended by a signal
    std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// A unique path in the test's temporary directory.
inline std::string ScratchPath(const std::string& name) {
    static int counter = 0;
    return ::testing::TempDir() + "vorlane_cli_" + std::to_string(getpid()) + "_" +
           std::to_string(++counter) + "_" + name;
}

// Starts the program named by argv[0] (a path, or a name looked up in PATH) with argv, standard output
// and error into the files at outPath and errPath; returns the child's process id without waiting.
inline pid_t StartProgram(const std::vector<std::string>& argv, const std::string& outPath,
                          const std::string& errPath, const std::string& directory = "") {
    pid_t child = fork();
    if (child == 0) {
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> pointers;
        for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return child;
}

// Runs program (a path, or a name looked up in PATH) with arguments, standard output and error into
// files; waits for it.
// With a directory, the program runs in it.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory = "") {
    const std::string outPath = ScratchPath("stdout"), errPath = ScratchPath("stderr");
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t child = StartProgram(argv, outPath, errPath, directory);
    CliRun run;
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        run.crashed = true;
        run.status = 128 + WTERMSIG(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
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

// True when the program is found in PATH.
inline bool ProgramAvailable(const std::string& program) {
    return RunProgram("sh", {"-c", "command -v " + program}).status == 0;
}

// A network namespace of the test's own, "<prefix>-<process id>", removed with the object once made.
class ScratchNamespace {
  public:
    explicit ScratchNamespace(const std::string& prefix) : m_name(prefix + "-" + std::to_string(getpid())) {}
    ~ScratchNamespace() {
        if (m_created) RunProgram("ip", {"netns", "del", m_name});
    }
    ScratchNamespace(const ScratchNamespace&) = delete;
    ScratchNamespace& operator=(const ScratchNamespace&) = delete;

    // False when this host does not let the test make it.
    bool Create() {
        m_created = RunProgram("ip", {"netns", "add", m_name}).status == 0;
        return m_created;
    }
    const std::string& Name() const { return m_name; }

    // The command line that runs the command inside the namespace.
    std::vector<std::string> Inside(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = {"ip", "netns", "exec", m_name};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    // Runs the command inside the namespace and waits for it.
    CliRun Run(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = Inside(command);
        return RunProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    }

  private:
    std::string m_name;
    bool m_created = false;
};
