// Where the benchmarks find the built `vorlane` binary (VORLANE_CLI when set, else ../tools/vorlane
// beside the running benchmark), and one run of it as a child process with its time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string VorlaneCliPath() {
    if (const char* path = std::getenv("VORLANE_CLI")) return path;
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string directory(self, length > 0 ? static_cast<size_t>(length) : 0);
    directory = directory.substr(0, directory.find_last_of('/'));
    return directory + "/../tools/vorlane";
}

struct ChildRun {
    bool ok = false;           // exited with status 0
    double seconds = 0;        // from the start of the child to its end
    double peakMegabytes = 0;  // the child's peak resident memory
    std::string errors;        // its standard error, when kept
};

// Runs the built binary with the arguments, its standard output thrown away (or written to
// outputPath); its standard error is kept in the run, or thrown away too.
inline ChildRun RunVorlane(const std::vector<std::string>& arguments, bool keepErrors = true,
                           const std::string& outputPath = "/dev/null") {
    const std::string cli = VorlaneCliPath();
    const std::string errorPath = keepErrors ? (std::filesystem::temp_directory_path() /
                                                ("vorlane_bench_" + std::to_string(getpid()) + ".err"))
                                                   .string()
                                             : "/dev/null";
    std::vector<std::string> argv = {cli};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (std::freopen(outputPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errorPath.c_str(), "w", stderr) == nullptr)
            _exit(126);
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        execv(cli.c_str(), pointers.data());
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (child >= 0 && wait4(child, &status, 0, &usage) == child) {
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (keepErrors) {
        std::ifstream in(errorPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.errors = text.str();
        std::remove(errorPath.c_str());
    }
    return run;
}
