// Signals, profile text, the fragments note and the workers' mailboxes of guard.
#include "tools/guard_support.h"

#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "host/bounded_file.h"
#include "tools/profile.h"

// Lets the supervisor and its workers pass requests through descriptors they can poll, and builds
// two texts for the operator. Signals are blocked and then read one by one from a signalfd. A
// mailbox keeps its mail under a mutex and uses an eventfd only as the bell: a post stores first
// and rings afterwards, while the worker clears the bell first and empties the mail afterwards.
// Two counters, posted and acknowledged, tell the supervisor when a shared configuration has been
// taken over.
CSignals::CSignals(std::initializer_list<int> signals) {
    sigemptyset(&m_set);
    for (int signal : signals) sigaddset(&m_set, signal);
    // An unblocked signal would take its ordinary disposition instead of waiting on the
    // descriptor. Threads inherit the mask of their creator, so this has to run before they start.
    sigprocmask(SIG_BLOCK, &m_set, nullptr);
    m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
}

CSignals::~CSignals() {
    if (m_fd >= 0) close(m_fd);
}

int CSignals::Take() {
    signalfd_siginfo info{};
    // The descriptor does not block: with nothing waiting the read fails and the answer is 0.
    return read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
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
    // A missing file and an unreadable number both end here; a count of 0 is told apart below.
    if (!(count >> tracked))
        return std::string("vorlane: warning: connection tracking (nf_conntrack) is not loaded") +
               consequence;
    if (tracked == 0)
        return std::string("vorlane: warning: connection tracking tracks nothing in this network namespace") +
               consequence;
    return "vorlane: connection tracking defragments IPv4 and IPv6 before the queues (" +
           std::to_string(tracked) + " connections tracked)";
}

CWorkerMailbox::CWorkerMailbox() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWorkerMailbox::~CWorkerMailbox() {
    if (m_fd >= 0) close(m_fd);
}

void CWorkerMailbox::Wake() {
    uint64_t one = 1;
    if (write(m_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // The counter is at its limit: the worker has a wake-up waiting anyway.
    }
}

// A share not yet taken is replaced by the newer one, yet each post counts. The source is kept as
// a bare pointer, so it must live until the worker has taken it over.
void CWorkerMailbox::PostShare(const CTrafficHost* source, std::vector<CNetworkTable::Entry> entries) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mail.share = source;
        m_mail.entries = std::move(entries);
        ++m_sharesPosted;
    }
    Wake();
}

void CWorkerMailbox::PostReopen() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mail.reopen = true;
    }
    Wake();
}

void CWorkerMailbox::PostStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mail.stop = true;
    }
    Wake();
}

CWorkerMailbox::Mail CWorkerMailbox::Take() {
    uint64_t count = 0;
    // One read resets the whole count, so three posts cost one wake-up. Reading after the mail was
    // taken could swallow the bell of a post made in between and leave that mail lying.
    if (read(m_fd, &count, sizeof count) < 0) {
        // Nothing was waiting.
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Mail mail = std::move(m_mail);
    // Moving only copies the pointer and the flags, so without this reset the next Take would
    // deliver the same share, reopen or stop again.
    m_mail = Mail{};
    return mail;
}

void CWorkerMailbox::Acknowledge() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copies the count instead of adding one: two shares merged into one mail leave posted at
        // 2, and a single acknowledgement must reach 2.
        m_sharesAcknowledged = m_sharesPosted;
    }
    m_acknowledged.notify_all();
}

bool CWorkerMailbox::WaitForAcknowledge(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wake-ups and an acknowledgement that came before the wait;
    // with no share outstanding it returns true at once.
    return m_acknowledged.wait_for(lock, timeout, [this] { return m_sharesAcknowledged == m_sharesPosted; });
}
