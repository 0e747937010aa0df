// The host side of every traffic command (inspect, live, explain, guard): the profile compiled into
// the pipe, the local addresses, and for each frame its direction and application, decided the same
// way for all of them.
//
// Direction, first that applies: --direction; guard's outgoing queue (--out-queue); the netfilter
// hook (local-out and post-routing: sent, the others: received); else sent when the frame's IPv4 (or
// IPv6) source is a local address.
//
// Application, first that names one:
//   1. --app, for every frame;
//   2. the --app-map entry for the frame's IP protocol and local port (port 0 for a frame without
//      ports: ICMP, a later fragment), so "icmp * ping.exe" names every ICMP frame;
//   3. the program owning the local TCP or UDP socket, where the command looks owners up (live,
//      guard), for a frame that reached or left this machine: never for a forwarded one, and for a
//      frame without a hook (a capture from an interface) only when its local address is one of the
//      machine's own (--local-addr may name another host).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app_map.h"
#include "host/frame_decoder.h"
#include "host/network_table.h"
#include "host/socket_owner.h"
#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"

// Where a frame was met: a netfilter hook, numbered as the kernel numbers them, or none (a capture
// file or an interface).
enum class FrameHook : uint8_t { kPreRouting = 0, kLocalIn, kForward, kLocalOut, kPostRouting, kNone = 255 };

// Direction and application of frames, apart from any pipe.
class CFrameClassifier {
  public:
    struct Settings {
        std::optional<int32_t> direction;  // --direction
        std::optional<uint16_t> outQueue;  // --out-queue
        std::optional<std::string> app;    // --app
        std::optional<CAppMap> appMap;     // --app-map
    };
    // The owner's name, or null; the text stays valid until the next call.
    using OwnerLookup = std::function<const char*(const CSocketOwner::Flow&)>;

    CFrameClassifier() = default;
    explicit CFrameClassifier(Settings settings) : m_settings(std::move(settings)) {}

    // The addresses a frame's source is compared with (network byte order).
    void SetLocalAddresses(std::vector<uint32_t> addresses) { m_localAddresses = std::move(addresses); }
    void SetLocalIpv6Addresses(std::vector<std::array<uint8_t, 16>> addresses) {
        m_localIpv6Addresses = std::move(addresses);
    }
    // Whether the pipe examines IPv6 (not --ipv4-only), and the frame decoded accordingly.
    void InspectIpv6(bool on) { m_ipv6 = on; }
    bool InspectsIpv6() const { return m_ipv6; }
    FrameView Decode(const uint8_t* frame, uint32_t length) const {
        return FrameView::Decode(frame, length, m_ipv6);
    }
    // Owners are looked up from now on; machineAddresses: where a frame without a hook may have a
    // local socket.
    void LookUpOwners(OwnerLookup lookup, std::vector<uint32_t> machineAddresses);

    int32_t Direction(const FrameView& view, FrameHook hook, uint16_t queue) const;
    const char* Application(const FrameView& view, int32_t direction, FrameHook hook) const;
    // Whether --app or --app-map names applications.
    bool NamesApplications() const { return m_settings.app || m_settings.appMap; }

  private:
    const char* OwnerOf(const FrameView& view, int32_t direction, FrameHook hook) const;

    Settings m_settings;
    std::vector<uint32_t> m_localAddresses;
    std::vector<std::array<uint8_t, 16>> m_localIpv6Addresses;
    bool m_ipv6 = false;
    OwnerLookup m_owners;
    std::vector<uint32_t> m_machineAddresses;
};

class CTrafficHost {
  public:
    // Reads --direction, --app, --app-map and --local-addr (null with *error when one is wrong);
    // outQueue: guard's outgoing queue.
    static std::unique_ptr<CTrafficHost> Prepare(const TrafficOptions& options,
                                                 std::optional<uint16_t> outQueue, CliError* error);

    // Whether --local-addr named the local addresses; when not, the command supplies them.
    bool FixedAddresses() const { return m_fixedAddresses; }
    // The local addresses as interface entries; the pipe learns a change through CheckAddressChange.
    void SetLocalEntries(const std::vector<CNetworkTable::Entry>& entries);
    void SetLocalAddresses(const std::vector<uint32_t>& addresses);
    const std::vector<CNetworkTable::Entry>& LocalEntries() const { return m_entries; }
    std::vector<uint32_t> LocalAddresses() const;

    // Loads the profile (unless one loaded before is given) and compiles it into a new pipe that logs
    // to log; warns on standard error when the profile holds no rule that can fire.
    std::optional<CHostSession::Outcome> Start(IOrvLog* log, CliError* error,
                                               std::unique_ptr<CProfile> profile = nullptr);
    // A new pipe that logs to log and takes over the configuration source's pipe inspects with
    // (nothing loaded or compiled: threads share one rule set); Profile() is not set then.
    std::optional<CHostSession::Outcome> StartShared(IOrvLog* log, const CTrafficHost& source,
                                                     CliError* error);
    // One more pipe beside this host's, logging to log, that takes over this host's configuration
    // (inspect -j: one per capture on the inspecting threads); null with *error when it cannot.
    std::unique_ptr<CHostSession> SharedSession(IOrvLog* log, CliError* error) const;
    // The pipe takes over source's configuration again (after source compiled another one).
    std::optional<CHostSession::Outcome> ShareFrom(const CTrafficHost& source, CliError* error);
    // Compiles profile into the pipe and keeps it; when that fails, the running profile is compiled
    // again and stays.
    std::optional<CHostSession::Outcome> Replace(std::unique_ptr<CProfile> profile, CliError* error);
    // Puts the pipe's activation state back to that of a fresh configuration (no link armed),
    // without compiling again.
    void ResetActivation();

    CFrameClassifier& Frames() { return m_frames; }
    const CProfile& Profile() const { return *m_profile; }
    CHostSession& Session() { return *m_session; }
    ITavTrafficPipeEx_IDS* Pipe() const { return m_session->Pipe(); }
    const std::string& ProfilePath() const { return m_profilePath; }

    // IPv6 inspection (vorlane/ipv6.h) for the pipe this host makes next, with this host's own IPv6
    // addresses in LOCALHOST (the library takes 16 at most).
    // The classifier decodes frames and tells their direction accordingly.
    void InspectIpv6(bool on) {
        m_ipv6 = on;
        m_frames.InspectIpv6(on);
    }
    void SetLocalIpv6Addresses(std::vector<std::array<uint8_t, 16>> addresses) {
        m_frames.SetLocalIpv6Addresses(addresses);
        m_ipv6Addresses = std::move(addresses);
    }

  private:
    CTrafficHost() = default;
    // The session's pipe, made for log, with the IPv6 settings.
    void MakeSession(IOrvLog* log);
    // A pipe with this host's addresses and settings that logs to log (not configured).
    std::unique_ptr<CHostSession> NewSession(IOrvLog* log) const;

    std::string m_profilePath;
    bool m_fixedAddresses = false;
    std::vector<CNetworkTable::Entry> m_entries;
    bool m_ipv6 = false;
    std::vector<std::array<uint8_t, 16>> m_ipv6Addresses;
    CFrameClassifier m_frames;
    // Destroyed in reverse order: the pipe before the profile it was configured with.
    std::unique_ptr<CProfile> m_profile;
    std::unique_ptr<CHostSession> m_session;
};
