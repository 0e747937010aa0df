// Running programs from tests: start or run a program with its output in files and collect its exit
// status, and network namespaces of the test's own (made, entered, used and removed with the object).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
    // Runs fn with the calling thread inside the namespace (sockets it opens stay there), then returns
    // the thread to its own namespace; false when the namespace cannot be entered.
    bool Enter(const std::function<void()>& fn) const {
        const int home = open("/proc/self/ns/net", O_RDONLY);
        const int target = open(("/run/netns/" + m_name).c_str(), O_RDONLY);
        const bool entered = home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (entered) {
            fn();
            setns(home, CLONE_NEWNET);
        }
        if (home >= 0) close(home);
        if (target >= 0) close(target);
        return entered;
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
