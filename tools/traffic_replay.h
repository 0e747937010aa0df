// The replay of capture frames as inspect runs it, for the commands that look closer at a frame
// (explain): the same profile, pipe, local addresses, direction, application, clock and fragment
// reassembly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/capture_reader.h"
#include "host/ipv4_reassembler.h"
#include "tools/commands.h"
#include "vorlane/traffic_pipe.h"

class ITrafficReplay {
  public:
    virtual ~ITrafficReplay() = default;
    // Before the first frame of a capture (live: an interface); linkType as the reader gives it.
    virtual void BeginCapture(const std::string& name, bool live, int linkType) = 0;
    // What became of a frame offered: an IPv4 fragment is held until its datagram is complete, and
    // the fragment that completes it has the whole datagram offered in its place.
    enum class Outcome { kOffered, kHeld, kReassembled };
    // Offers one frame as inspect does; its reports go to the replay's event output. Fragments held
    // longer than the reassembly time limit are offered first, as they are.
    virtual Outcome Offer(const CCaptureReader::Frame& frame) = 0;
    // Offers the held fragments whose time ran out by the frame's time (Offer does this too).
    virtual void ExpireFragments(const CCaptureReader::Frame& frame) = 0;
    // After the last frame of a capture: the fragments still held are offered as they came, as inspect
    // offers them, and the capture's counts close.
    virtual void EndCapture() = 0;
    virtual ITavTrafficPipeEx_IDS* Pipe() const = 0;

    // Sees every frame the replay hands to the pipe, around its InspectPacket: a frame as it is, a
    // whole datagram (with the number of its last fragment), or a fragment of a datagram given up
    // (its time ran out, a limit, or the end of the capture), in the order they reach the pipe.
    class IInspectWatch {
      public:
        virtual void BeforeInspect(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) = 0;
        virtual void AfterInspect(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) = 0;

      protected:
        ~IInspectWatch() = default;
    };
    // Installs the watch (null removes it).
    virtual void WatchInspections(IInspectWatch* watch) = 0;
};

// The run for the options with its reports written to `events`, or null after printing why it cannot
// start.
std::unique_ptr<ITrafficReplay> PrepareReplay(const TrafficOptions& options, FILE* events);
