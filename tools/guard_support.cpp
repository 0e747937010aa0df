// Signals, profile text, trial compiles and the worker channel of guard.
#include "tools/guard_support.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "host/bounded_file.h"
#include "host/silent_log.h"
#include "tools/host_session.h"
#include "tools/profile.h"

CSignals::CSignals(std::initializer_list<int> signals) {
    sigemptyset(&m_set);
    for (int signal : signals) sigaddset(&m_set, signal);
    sigprocmask(SIG_BLOCK, &m_set, nullptr);
    m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
}

CSignals::~CSignals() {
    if (m_fd >= 0) close(m_fd);
}

int CSignals::Take() {
    signalfd_siginfo info{};
    return read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
}

void CSignals::CloseInChild() {
    close(m_fd);
    m_fd = -1;
}

std::optional<std::string> ReadProfileText(const std::string& path, CliError* error) {
    BoundedRead file = ReadBoundedFile(path, CProfile::InputLimit());
    if (file.status == BoundedRead::Status::kOk) return std::move(file.text);
    error->message = file.status == BoundedRead::Status::kTooLarge
                         ? path + ": " + TooLargeMessage(CProfile::InputLimit())
                         : "cannot read profile file '" + path + "': " + std::strerror(file.error);
    return std::nullopt;
}

std::string DefragmentationNote() {
    std::ifstream count("/proc/sys/net/netfilter/nf_conntrack_count");
    uint64_t tracked = 0;
    const char* consequence =
        ": forwarded IPv4 fragments and all IPv6 fragments reach the queue one by one, and only first "
        "fragments are inspected (README: Enforcing on a Linux host)";
    if (!(count >> tracked))
        return std::string("vorlane: warning: connection tracking (nf_conntrack) is not loaded") +
               consequence;
    if (tracked == 0)
        return std::string("vorlane: warning: connection tracking tracks nothing in this network namespace") +
               consequence;
    return "vorlane: connection tracking defragments IPv4 and IPv6 before the queues (" +
           std::to_string(tracked) + " connections tracked)";
}

bool CProfileTrial::Start(const std::string& text, const std::string& path,
                          const std::vector<uint32_t>& addresses) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char verdict = Compiles(text, path, addresses) ? '1' : '0';
        std::fflush(stderr);
        ssize_t written = write(ends[1], &verdict, 1);
        _exit(written == 1 ? 0 : 1);
    }
    close(ends[1]);
    m_child = child;
    m_result = ends[0];
    return true;
}

bool CProfileTrial::Finish() {
    char verdict = '0';
    ssize_t got = read(m_result, &verdict, 1);
    Reap();
    return got == 1 && verdict == '1';
}

void CProfileTrial::Abandon() {
    if (m_child > 0) kill(m_child, SIGKILL);
    Reap();
}

bool CProfileTrial::Compiles(const std::string& text, const std::string& path,
                             const std::vector<uint32_t>& addresses) {
    CliError error;
    std::unique_ptr<CProfile> profile = CProfile::LoadText(text, path, &error);
    bool ok = profile != nullptr;
    if (ok) {
        CSilentLog log;
        CHostSession session(&log, addresses);
        ok = session.Configure(*profile, &error).has_value();
    }
    if (!ok) PrintError(error);
    return ok;
}

void CProfileTrial::Reap() {
    if (m_child > 0) {
        while (waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_result >= 0) close(m_result);
    m_child = -1;
    m_result = -1;
}

namespace worker_channel {

namespace {

bool SendAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* bytes, size_t length) {
    while (length > 0) {
        ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool SendText(int fd, const std::string& text) {
    uint64_t length = text.size();
    return SendAll(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
           SendAll(fd, text.data(), text.size());
}

std::optional<std::string> ReceiveText(int fd) {
    uint64_t length = 0;
    if (!ReceiveAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return std::nullopt;
    std::string text(length, '\0');
    if (!ReceiveAll(fd, text.data(), text.size())) return std::nullopt;
    return text;
}

}  // namespace worker_channel
