// The explain command: replays the capture up to the chosen frame exactly as inspect does (so link
// state and time are those inspect would have), traces that frame's match, and prints its decode and
// the candidate rules tried with the first test each failed; with --rule, why that rule did not fire.
#include "tools/explain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "host/frame_decoder.h"
#include "tools/library_output.h"
#include "tools/traffic_replay.h"

namespace {

using nlohmann::json;

// ---- Words for the trace's codes ---------------------------------------------------------------------

const char* OperatorText(uint32_t op) {
    // The codes are separate powers of two and are compared whole: 4 is "<=" in its own right, and
    // a sum such as 1 + 16 reads as "?".
    switch (op) {
        case 1:
            return "<";
        case 2:
            return ">";
        case 4:
            return "<=";
        case 8:
            return ">=";
        case 16:
            return "=";
        case 32:
            return "&";
        default:
            return "?";
    }
}

// The phrases are worded to follow "in" or "of" in a sentence; FormName gives the short names used
// as JSON values. The default branch serves the decoded and upper-cased form and also takes a code
// not listed.
const char* FormText(uint32_t form) {
    switch (form) {
        case VORLANE_FORM_RAW:
            return "the payload as it is";
        case VORLANE_FORM_FOLDED:
            return "the payload, upper-cased";
        case VORLANE_FORM_DECODED:
            return "the decoded request";
        default:
            return "the decoded request, upper-cased";
    }
}

// Takes IP protocol numbers. ICMP (1) and ICMPv6 (58) keep separate names, because a rule of one
// is reported as another protocol than a frame of the other.
const char* ProtocolName(uint32_t protocol) {
    switch (protocol) {
        case 6:
            return "tcp";
        case 17:
            return "udp";
        case 1:
            return "icmp";
        case 58:
            return "icmp6";
        default:
            return "other";
    }
}

const char* DirectionName(int32_t direction) {
    return direction == IDS_DIRECTION_SENT ? "out" : "in";
}

// Bit i of the value belongs to kNames[i]: 0x12 has bits 1 and 4 set and gives "syn|ack". Bits
// above the sixth are not named, so a value holding just those reads as "none".
std::string TcpFlagNames(int64_t bits) {
    static const char* const kNames[] = {"fin", "syn", "rst", "psh", "ack", "urg"};
    std::string names;
    for (int i = 0; i < 6; ++i) {
        if ((bits & (1 << i)) == 0) continue;
        if (!names.empty()) names += "|";
        names += kNames[i];
    }
    return names.empty() ? "none" : names;
}

// A negative value is shown as its 64-bit two's complement: -1 becomes 0xffffffffffffffff.
std::string Hex(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, static_cast<uint64_t>(value));
    return text;
}

// Written half-open: "[4, 10)" covers offsets 4 to 9. Two 64-bit numbers of up to 20 characters,
// the punctuation and the terminator need 45 bytes, so the buffer is large enough.
std::string Window(const VorlaneRuleTrial& trial) {
    char text[48];
    std::snprintf(text, sizeof text, "[%" PRId64 ", %" PRId64 ")", trial.windowStart, trial.windowEnd);
    return text;
}

std::string Escaped(const std::string& bytes) {
    return CEventWriter::EscapeForTerminal(bytes);
}

// The capture time of a tick, from the frame's time and tick (both of the replay clock).
std::string TickTime(uint32_t tick, const VorlaneRuleTrial& trial, int64_t seconds, uint32_t microseconds) {
    int64_t frameMs = seconds * 1000 + microseconds / 1000;
    // The 32-bit subtraction gives the right distance even when the tick counter has wrapped in
    // between: now 5 and tick 4294967290 are 11 ms apart. The tick must not lie after trial.now,
    // or it would read as a moment many days back.
    int64_t back = static_cast<int64_t>(static_cast<uint32_t>(trial.now - tick));  // wraps harmlessly
    int64_t ms = frameMs - back;
    // Rounds down for times before the epoch as well, so that the millisecond rest is never
    // negative: ms = -1 gives second -1 and a rest of 999, where plain division would give second
    // 0 and a rest of -1.
    int64_t wholeSeconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return CEventWriter::FormatTime(wholeSeconds, static_cast<uint32_t>(ms - wholeSeconds * 1000) * 1000);
}

// Words the condition that did not hold: value 5, code 2 and constant 10 read as "5 is not > 10".
// Code 32 is a bit test and fails when a bit of the constant is missing from the value, so it has
// its own wording.
std::string Comparison(const char* field, const VorlaneRuleTrial& trial, bool hex) {
    auto show = [hex](int64_t v) { return hex ? Hex(v) : std::to_string(v); };
    std::string text = std::string(field) + " " + show(trial.value);
    if (trial.op == 32) return text + " lacks some bit of " + show(trial.constant);
    return text + " is not " + OperatorText(trial.op) + " " + show(trial.constant);
}

// Taking the array by reference makes the compiler insist on exactly 16 bytes, which is what
// inet_ntop reads for AF_INET6.
std::string Ipv6Text(const uint8_t (&address)[16]) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    return text;
}

// The address an address test compared: an IPv4 one the trial carries, an IPv6 one the frame's.
std::string ComparedAddress(const VorlaneRuleTrial& trial, const VorlaneMatchAddresses& addresses) {
    if (addresses.ipVersion != 6) return CEventWriter::FormatAddress(static_cast<uint32_t>(trial.value));
    return Ipv6Text(trial.failedTest == VORLANE_TEST_SOURCE_ADDRESS ? addresses.source
                                                                    : addresses.destination);
}

std::string AddressFailure(const char* field, const VorlaneRuleTrial& trial,
                           const VorlaneMatchAddresses& addresses) {
    std::string address = std::string(field) + " " + ComparedAddress(trial, addresses);
    // Entry 0 stands for "no entry applied"; another number is the entry that shut the address
    // out. For IPv6 the text speaks of IPv6 entries, since a list may hold entries and still have
    // none for that family.
    if (trial.entry == 0)
        return address + (addresses.ipVersion == 6 ? " is in no IPv6 entry of the list"
                                                   : " is in no entry of the list");
    return address + " is excluded by entry " + std::to_string(trial.entry);
}

std::string DormantFailure(const VorlaneRuleTrial& trial, int64_t seconds, uint32_t microseconds) {
    // Tick 0 serves as the mark for "not armed", so it has to be tested before activatedAt is used
    // as a time.
    if (trial.activatedAt == 0) return "dormant: a link target that no matching rule has armed yet";
    std::string armed = "armed at " + TickTime(trial.activatedAt, trial, seconds, microseconds);
    // Unsigned, so it stays right across a wrap of the tick counter. Armed at tick 1000 for 500 ms
    // with now at 1700, elapsed is 700 and the expiry is shown as tick 1500, 200 ms before the
    // frame.
    uint32_t elapsed = trial.now - trial.activatedAt;
    if (elapsed >= trial.activeDuration) {
        return "dormant: link target " + armed + " for " + std::to_string(trial.activeDuration) +
               " ms, expired at " +
               TickTime(trial.activatedAt + trial.activeDuration, trial, seconds, microseconds);
    }
    // Armed once and its time not yet over, yet dormant: what remains is the packet limit of the
    // session.
    return "dormant: link target " + armed + ", disarmed when its session reached " +
           std::to_string(trial.packetLimit) + " packets";
}

// Phrases a failed content or regular expression test. Which fields of the trial are used depends
// on the miss code: foundAt goes with the codes for a pattern found in the wrong place, form with
// those about the searched text, and the window with most of the rest.
std::string ContentFailure(const char* kind, const VorlaneRuleTrial& trial,
                           const VorlanePacketTrace& packet) {
    std::string entry = std::string(kind) + " " + std::to_string(trial.entry);
    switch (trial.miss) {
        case VORLANE_MISS_NOT_FOUND:
            return entry + " not found in " + FormText(trial.form);
        case VORLANE_MISS_OUTSIDE_WINDOW:
            return entry + " found at offset " + std::to_string(trial.foundAt) + ", outside its window " +
                   Window(trial);
        case VORLANE_MISS_BEFORE_START:
            // From the second entry on, windowStart is the position carried over from the content
            // before, so the text names that content. For entry 1 nothing has been carried and the
            // window itself is shown.
            if (trial.entry > 1) {
                return entry + " found at offset " + std::to_string(trial.foundAt) +
                       ", before the carried start " + std::to_string(trial.windowStart) +
                       " (behind content " + std::to_string(trial.entry - 1) + ")";
            }
            return entry + " found at offset " + std::to_string(trial.foundAt) + ", before its window " +
                   Window(trial);
        case VORLANE_MISS_WINDOW_TOO_SHORT:
            return entry + ": its window " + Window(trial) + " is shorter than the pattern";
        case VORLANE_MISS_NO_PAYLOAD:
            return entry + ": the frame has no payload";
        case VORLANE_MISS_NO_FORM:
            return entry + ": " + FormText(trial.form) + " could not be made (out of memory)";
        case VORLANE_MISS_NO_REGEX_MATCH:
            return entry + " does not match the whole window " + Window(trial);
        case VORLANE_MISS_REGEX_OVER_BUDGET:
            return entry + " is over budget on the window " + Window(trial) +
                   ": its back references need more steps than one window may take, which counts as no match";
        case VORLANE_MISS_WINDOW_BEHIND_END:
            return entry + ": its window starts at " + std::to_string(trial.windowStart) + ", behind the " +
                   std::to_string(packet.payloadLength) + "-byte payload";
        default:
            return entry + " failed";
    }
}

// Why the matcher did not examine a frame, as the host's decoder of the frame tells.
std::string NotExaminedReason(const CCaptureReader::Frame& capture, bool ipv6) {
    // The trace says that a frame was not examined but not why, so the frame is decoded again
    // here. The ipv6 argument must be the setting the pipe runs with, or the reason given could be
    // one that did not apply.
    FrameView view = FrameView::Decode(capture.data, capture.length, ipv6);
    if (view.fate == FrameFate::kOtherProtocol)
        return "IP protocol " + std::to_string(view.protocol) + ": only TCP, UDP and ICMP are examined";
    return FrameFateText(view.fate);
}

// ---- Rule identities ---------------------------------------------------------------------------------

struct RuleIdentity {
    uint32_t number = 0;
    std::string id;
    std::string name;
    std::string msg;
    // An IP protocol number, compared directly with the protocol of the packet trace.
    uint32_t protocol = 0;
};

// Looks rules up in the pipe by number and remembers the answers, since the same rules turn up in
// trial after trial. Numbers the pipe does not know are remembered as well, as empty entries, so
// they are asked for once.
class CRuleBook {
  public:
    explicit CRuleBook(ITavTrafficPipeEx_IDS* pipe) : m_pipe(pipe) {}

    const RuleIdentity* Find(uint32_t number) {
        // An entry that exists but is empty is a remembered failure and answers nullptr without
        // asking the pipe again.
        auto known = m_rules.find(number);
        if (known != m_rules.end()) return known->second ? &*known->second : nullptr;
        char id[33] = {0};
        CInlineString name, message;
        uint32_t protocol = 0;
        // The entry is created before the pipe is asked, so a failed call leaves it empty and
        // thereby records the failure. A result of 0 means success.
        std::optional<RuleIdentity>& entry = m_rules[number];
        if (VorlaneGetRuleSignature(m_pipe, number, id, &name, &message, &protocol) == 0)
            entry = RuleIdentity{number, id, name.c_str(), message.c_str(), protocol};
        return entry ? &*entry : nullptr;
    }

    // The rule whose Id (letter case ignored) or name is `key`.
    const RuleIdentity* Lookup(const std::string& key) {
        // Walks the numbers upwards from 1 and takes the first gap as the end, which relies on
        // rules being numbered without holes. If two rules fit the key, the lower number wins. The
        // name must fit exactly, the Id in either letter case.
        for (uint32_t number = 1;; ++number) {
            const RuleIdentity* rule = Find(number);
            if (rule == nullptr) return nullptr;
            if (rule->name == key || EqualIgnoringCase(rule->id, key)) return rule;
        }
    }

    // An unknown number still gives a usable label, such as "rule 7", so callers need no check of
    // their own.
    std::string Label(uint32_t number) {
        const RuleIdentity* rule = Find(number);
        if (rule == nullptr) return "rule " + std::to_string(number);
        return "rule " + std::to_string(number) + " \"" + rule->name + "\" (" + rule->id + ")";
    }

    // The common start of the JSON lines about a rule; callers add their own keys to it. For an
    // unknown rule the number is the sole key.
    json Json(uint32_t number) {
        const RuleIdentity* rule = Find(number);
        json object = {{"rule", number}};
        if (rule != nullptr) {
            object["id"] = rule->id;
            object["name"] = rule->name;
            object["msg"] = rule->msg;
        }
        return object;
    }

  private:
    static bool EqualIgnoringCase(const std::string& a, const std::string& b) {
        // Two empty texts do not count as equal, so a rule without an Id cannot be picked by an
        // empty key.
        if (a.size() != b.size() || a.empty()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    }

    // Borrowed: the pipe has to outlive the book.
    ITavTrafficPipeEx_IDS* m_pipe;
    // Find hands out pointers into this map. They stay valid while the book lives, because
    // std::map does not move its elements when others are added and no entry is erased.
    std::map<uint32_t, std::optional<RuleIdentity>> m_rules;
};

// ---- The verdict on one rule (--rule) ----------------------------------------------------------------

struct RuleVerdict {
    const char* code;  // stable short name
    std::string message;
};

// Finds the reason by exclusion, so the order of the tests matters: each reason is true only
// because the ones before it have been ruled out. A recorded trial is direct evidence and comes
// first; without one, the rule is checked for protocol, candidacy, an earlier match and the
// application-only skip, in that order.
RuleVerdict JudgeRule(const RuleIdentity& rule, const TracedFrame& frame,
                      const VorlaneMatchAddresses& addresses, CRuleBook& book, int64_t seconds,
                      uint32_t microseconds) {
    const VorlanePacketTrace& packet = frame.packet;
    if (!frame.traced) return {"not-matched", "the frame never reached the matcher"};
    if (packet.examined == 0) return {"not-examined", "the matcher does not examine this frame"};
    for (const VorlaneRuleTrial& trial : frame.trials) {
        if (trial.ruleNumber != rule.number) continue;
        if (trial.failedTest == VORLANE_TEST_MATCHED) return {"matched", "it matched this frame"};
        if (trial.failedTest == VORLANE_TEST_PREFILTERED)
            return {"prefiltered", DescribeTrial(trial, packet, addresses, seconds, microseconds)};
        return {"failed", DescribeTrial(trial, packet, addresses, seconds, microseconds)};
    }
    if (rule.protocol != packet.protocol) {
        return {"other-protocol", std::string("it is a rule of ") + ProtocolName(rule.protocol) +
                                      " and the frame is " + ProtocolName(packet.protocol)};
    }
    bool candidate = false;
    // The candidate list holds the rules chosen for this frame, whether or not the walk got as far
    // as trying them.
    for (uint32_t number : frame.candidates) candidate = candidate || number == rule.number;
    if (!candidate) {
        return {"not-a-candidate", std::string("it is not among the candidates of ") +
                                       ProtocolName(packet.protocol) + " port " +
                                       std::to_string(packet.destinationPort) +
                                       " (its destination ports or applications leave this port out)"};
    }
    // A candidate without a trial lies behind the match: with candidates 4, 9 and 12 and a match
    // by 9, trials exist for 4 and 9, and asking about 12 ends here.
    if (packet.matchedRule != 0) {
        return {"after-match", "it comes after " + book.Label(packet.matchedRule) +
                                   ", which matched first; only the first matching rule reports"};
    }
    // Nothing matched, yet the walk left rules out. This must follow the test for a match, which
    // would explain the missing trial by itself.
    if (packet.appOnlySkipped != 0) {
        return {"app-not-named",
                "it is an application-only rule and the frame's application is named by no such rule"};
    }
    return {"not-tried", "it was not tried"};
}

// ---- Output ------------------------------------------------------------------------------------------

std::string FormsText(uint32_t forms) {
    // Bit n of the mask stands for form code n. The loop therefore needs the codes from RAW to
    // DECODED_FOLDED to be consecutive.
    std::string text;
    for (uint32_t form = VORLANE_FORM_RAW; form <= VORLANE_FORM_DECODED_FOLDED; ++form) {
        if ((forms & (1u << form)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += FormName(form);
    }
    return text.empty() ? "none" : text;
}

std::string Endpoint(uint32_t address, uint16_t port, uint32_t protocol) {
    std::string text = CEventWriter::FormatAddress(address);
    return protocol == 1 || protocol == 58 ? text : text + ":" + std::to_string(port);
}

// The addresses of a traced frame: an IPv6 frame's from the frame itself, as the trace carries IPv4
// addresses only. ipv6: whether the replay's pipe examines IPv6.
VorlaneMatchAddresses FrameAddresses(const CCaptureReader::Frame& capture, const VorlanePacketTrace& packet,
                                     bool ipv6) {
    // Zeroed first, because an IPv4 address fills only the leading bytes of the 16-byte fields.
    // ipVersion tells readers how to take them.
    VorlaneMatchAddresses addresses{};
    const FrameView view = FrameView::Decode(capture.data, capture.length, ipv6);
    if (view.IsIpv6()) {
        addresses.ipVersion = 6;
        std::memcpy(addresses.source, view.sourceIpv6, sizeof addresses.source);
        std::memcpy(addresses.destination, view.destinationIpv6, sizeof addresses.destination);
        return addresses;
    }
    addresses.ipVersion = 4;
    std::memcpy(addresses.source, &packet.sourceAddress, sizeof packet.sourceAddress);
    std::memcpy(addresses.destination, &packet.destinationAddress, sizeof packet.destinationAddress);
    return addresses;
}

// The source or destination of a traced frame ("[a::b]:port" for IPv6).
std::string FrameEndpoint(const VorlaneMatchAddresses& addresses, const VorlanePacketTrace& packet,
                          bool source) {
    const uint16_t port = source ? packet.sourcePort : packet.destinationPort;
    // IPv6 text contains colons itself, so the branch below sets it in brackets before a port is
    // added; IPv4 needs none.
    if (addresses.ipVersion != 6)
        return Endpoint(source ? packet.sourceAddress : packet.destinationAddress, port, packet.protocol);
    const std::string text = Ipv6Text(source ? addresses.source : addresses.destination);
    return packet.protocol == 58 ? text : "[" + text + "]:" + std::to_string(port);
}

// The values a failed test compared, for the JSON form of a trial.
// What the library says of a test code (a code it does not know reads as a walk code named "unknown").
VorlaneTestInfo InfoOf(uint32_t test) {
    VorlaneTestInfo info{"unknown", "unknown", VORLANE_TEST_KIND_WALK, 0};
    VorlaneGetTestInfo(test, &info);
    return info;
}

void AddTrialValues(const VorlaneRuleTrial& trial, const CCaptureReader::Frame& capture,
                    const VorlaneMatchAddresses& addresses, json* line) {
    // A trial has one set of fields for every kind of test, and which of them mean something
    // depends on the kind. Keys are written just for those, so a reader of the JSON does not meet
    // a leftover value.
    switch (InfoOf(trial.failedTest).kind) {
        case VORLANE_TEST_KIND_WALK:
            // A target that was never armed has no arming time or duration to report, so its three
            // keys are left out.
            if (trial.activatedAt == 0 && trial.failedTest == VORLANE_TEST_DORMANT) break;
            (*line)["armed_at"] = TickTime(trial.activatedAt, trial, capture.seconds, capture.microseconds);
            (*line)["armed_ms"] = trial.activeDuration;
            (*line)["packet_limit"] = trial.packetLimit;
            break;
        case VORLANE_TEST_KIND_ADDRESS:
            (*line)["value"] = ComparedAddress(trial, addresses);
            (*line)["entry"] = trial.entry;
            break;
        // Content and regular expression tests get their entry, miss and window from JsonFrame.
        // For host type and application the message carries the explanation.
        case VORLANE_TEST_KIND_HOST_TYPE:
        case VORLANE_TEST_KIND_APPLICATION:
        case VORLANE_TEST_KIND_CONTENT:
        case VORLANE_TEST_KIND_REGEX:
            break;
        case VORLANE_TEST_KIND_SOURCE_PORT:
            (*line)["value"] = trial.value;
            break;
        // Covers TCP flags too. The numbers stay plain integers here, even where the text form
        // shows them in hexadecimal.
        default:  // comparisons
            (*line)["value"] = trial.value;
            (*line)["op"] = OperatorText(trial.op);
            (*line)["constant"] = trial.constant;
            break;
    }
}

constexpr const char* kHeldText =
    "an IPv4 fragment, held: it is examined with its datagram once the datagram is complete";

constexpr const char* kGivenUpText =
    "its datagram was never completed (its time ran out, the capture ended, or it passed a reassembly "
    "limit): the fragment is offered as it came";

// What the host's reassembly did with a frame shown.
enum class Reassembly { kNone, kHeld, kCompleted, kGivenUp };

// Answers for frames that reach the pipe. kHeld does not come from here: a held fragment is
// reported through CExplainWatch::Held.
Reassembly ReassemblyOf(CIpv4Reassembler::Offered what) {
    switch (what) {
        case CIpv4Reassembler::Offered::kDatagram:
            return Reassembly::kCompleted;
        case CIpv4Reassembler::Offered::kGivenUp:
            return Reassembly::kGivenUp;
        default:
            return Reassembly::kNone;
    }
}

// The default stands for kGivenUp; JsonFrame leaves the key out for kNone and does not ask for its
// name.
const char* ReassemblyName(Reassembly reassembly) {
    switch (reassembly) {
        case Reassembly::kHeld:
            return "held";
        case Reassembly::kCompleted:
            return "completed";
        default:
            return "given-up";
    }
}

// Writes frames, trials and verdicts to standard output, either as JSON lines or as indented text.
// It keeps settings but nothing about the frames, so output follows the order of the calls: Frame
// first, then Verdict for the same frame.
class CExplainWriter {
  public:
    CExplainWriter(bool jsonLines, bool plain, CRuleBook* book)
        : m_json(jsonLines), m_plain(plain), m_book(book) {}
    // Whether the replay's pipe examines IPv6 (why a frame was not examined depends on it).
    void InspectIpv6(bool on) { m_ipv6 = on; }

    void Frame(const CCaptureReader::Frame& capture, const TracedFrame& frame, Reassembly reassembly) {
        if (m_json) {
            JsonFrame(capture, frame, reassembly);
        } else {
            TextFrame(capture, frame, reassembly);
        }
    }

    // Why the rule did or did not fire on the frame.
    void Verdict(const CCaptureReader::Frame& capture, const RuleIdentity& rule, const TracedFrame& frame) {
        // The addresses are worked out anew from the capture frame, as the trace does not carry
        // IPv6 ones. In JSON the verdict is a line of its own, tied to its frame by "packet"; in
        // text it is indented beneath the frame.
        const RuleVerdict verdict = JudgeRule(rule, frame, FrameAddresses(capture, frame.packet, m_ipv6),
                                              *m_book, capture.seconds, capture.microseconds);
        if (m_json) {
            json object = m_book->Json(rule.number);
            object["type"] = "rule";
            object["packet"] = capture.number;
            object["verdict"] = verdict.code;
            object["message"] = verdict.message;
            Line(object);
            return;
        }
        std::printf("  %s: %s\n", m_book->Label(rule.number).c_str(), verdict.message.c_str());
    }

  private:
    // dump without an indent puts the object on a single line, as JSON lines require.
    static void Line(const json& object) { std::printf("%s\n", object.dump().c_str()); }

    static json FoundJson(const std::vector<FoundEntry>& entries) {
        json list = json::array();
        for (const FoundEntry& found : entries) {
            const VorlaneEntryFound& where = found.where;
            json object = {
                {"test", TestName(where.test)}, {"entry", where.entry}, {"form", FormName(where.form)}};
            // A content was found at a place, given as offset and end. A regular expression
            // matched its whole window, so that range is named "window" instead.
            if (where.test == VORLANE_TEST_CONTENT) {
                object["offset"] = where.start;
                object["end"] = where.end;
            } else {
                // Two plain numbers in braces become a JSON array, here [start, end].
                object["window"] = {where.start, where.end};
            }
            object["before"] = Escaped(found.before);
            object["bytes"] = Escaped(found.bytes);
            object["after"] = Escaped(found.after);
            // The flags and the header appear just when they apply, so a missing key means false
            // or none.
            if (found.cut) object["cut"] = true;
            if (found.firstLine) object["first_line"] = true;
            if (!found.header.empty()) object["header"] = Escaped(found.header);
            list.push_back(object);
        }
        return list;
    }

    void JsonFrame(const CCaptureReader::Frame& capture, const TracedFrame& frame, Reassembly reassembly) {
        const VorlanePacketTrace& packet = frame.packet;
        // The frame line comes first and is complete before its trials follow, one line each.
        // "examined" is false both for a frame the matcher turned down and for one that was not
        // traced at all.
        json object = {{"type", "frame"},
                       {"packet", capture.number},
                       {"time", CEventWriter::FormatTime(capture.seconds, capture.microseconds)},
                       {"examined", frame.traced && packet.examined != 0}};
        if (reassembly != Reassembly::kNone) object["reassembly"] = ReassemblyName(reassembly);
        if (reassembly == Reassembly::kHeld) object["reason"] = kHeldText;
        // Needs a frame that was traced: the reason comes from decoding it, which would say
        // nothing about a fragment still held or a frame the matcher did not get.
        if (frame.traced && packet.examined == 0) object["reason"] = NotExaminedReason(capture, m_ipv6);
        // Worked out ahead of the block below because the trial lines need the addresses too.
        const VorlaneMatchAddresses addresses = FrameAddresses(capture, packet, m_ipv6);
        if (frame.traced && packet.examined != 0) {
            object["link"] = packet.linkType == VORLANE_LINK_SNAP ? "802.3-snap" : "ethernet-ii";
            object["protocol"] = ProtocolName(packet.protocol);
            object["source"] = FrameEndpoint(addresses, packet, true);
            object["destination"] = FrameEndpoint(addresses, packet, false);
            object["direction"] = DirectionName(packet.direction);
            object["app"] = packet.appName != nullptr ? json(packet.appName) : json(nullptr);
            object["payload_length"] = packet.payloadLength;
            json forms = json::array();
            for (uint32_t form = VORLANE_FORM_RAW; form <= VORLANE_FORM_DECODED_FOLDED; ++form) {
                if ((packet.formsBuilt & (1u << form)) != 0) forms.push_back(FormName(form));
            }
            object["forms"] = forms;
            // The length is reported only when the decoded form was built for this frame.
            if ((packet.formsBuilt & (1u << VORLANE_FORM_DECODED)) != 0)
                object["decoded_length"] = packet.decodedLength;
            object["candidates"] = frame.candidates;
            object["app_only_skipped"] = packet.appOnlySkipped != 0;
            object["walk"] = m_plain ? "plain" : "fast";
            object["matched"] = packet.matchedRule != 0 ? m_book->Json(packet.matchedRule) : json(nullptr);
        }
        Line(object);
        // frame.trials and frame.found run in parallel: found[i] holds what trial i found, so both
        // must have the same length.
        for (size_t i = 0; i < frame.trials.size(); ++i) {
            const VorlaneRuleTrial& trial = frame.trials[i];
            json line = m_book->Json(trial.ruleNumber);
            line["type"] = "trial";
            line["packet"] = capture.number;
            line["position"] = i + 1;
            // "skipped" is kept apart from "fail": the prefilter left that rule out, and none of
            // its tests is shown as failed.
            line["result"] = trial.failedTest == VORLANE_TEST_MATCHED       ? "match"
                             : trial.failedTest == VORLANE_TEST_PREFILTERED ? "skipped"
                                                                            : "fail";
            // Entry and form name the key content and the text it does not occur in. There is no
            // window or offset to give, since no search inside a window took place.
            if (trial.failedTest == VORLANE_TEST_PREFILTERED) {
                line["test"] = TestName(trial.failedTest);
                line["entry"] = trial.entry;
                line["form"] = FormName(trial.form);
                line["message"] =
                    DescribeTrial(trial, packet, addresses, capture.seconds, capture.microseconds);
            } else if (trial.failedTest != VORLANE_TEST_MATCHED) {
                line["test"] = TestName(trial.failedTest);
                if (trial.failedTest == VORLANE_TEST_CONTENT || trial.failedTest == VORLANE_TEST_REGEX) {
                    line["entry"] = trial.entry;
                    line["miss"] = MissName(trial.miss);
                    line["window"] = {trial.windowStart, trial.windowEnd};
                    // A negative foundAt means that there is no position to report.
                    if (trial.foundAt >= 0) line["found_at"] = trial.foundAt;
                }
                AddTrialValues(trial, capture, addresses, &line);
                line["message"] =
                    DescribeTrial(trial, packet, addresses, capture.seconds, capture.microseconds);
            }
            if (!frame.found[i].empty()) line["found"] = FoundJson(frame.found[i]);
            Line(line);
        }
    }

    void TextFrame(const CCaptureReader::Frame& capture, const TracedFrame& frame, Reassembly reassembly) {
        const VorlanePacketTrace& packet = frame.packet;
        std::printf("frame %" PRIu64 "  %s\n", capture.number,
                    CEventWriter::FormatTime(capture.seconds, capture.microseconds).c_str());
        // A held fragment ends here, before the trace is looked at, because it has not been
        // through the matcher. Completed and given-up ones have, so they get their extra line and
        // then the normal report.
        if (reassembly == Reassembly::kHeld) {
            std::printf("  not examined: %s\n", kHeldText);
            return;
        }
        if (reassembly == Reassembly::kCompleted)
            std::printf("  reassembled: the datagram this fragment completes is examined\n");
        if (reassembly == Reassembly::kGivenUp) std::printf("  given up: %s\n", kGivenUpText);
        if (!frame.traced) {
            std::printf("  not matched: the frame is empty or the profile holds no rule\n");
            return;
        }
        if (packet.examined == 0) {
            std::printf("  not examined: %s\n", NotExaminedReason(capture, m_ipv6).c_str());
            return;
        }
        // Pads the key to 13 columns so that the values line up below each other.
        auto field = [](const char* key, const std::string& value) {
            std::printf("  %-13s%s\n", key, value.c_str());
        };
        field("link", packet.linkType == VORLANE_LINK_SNAP ? "IEEE 802.3 LLC/SNAP" : "Ethernet II");
        field("protocol", ProtocolName(packet.protocol));
        const VorlaneMatchAddresses addresses = FrameAddresses(capture, packet, m_ipv6);
        field("addresses",
              FrameEndpoint(addresses, packet, true) + " -> " + FrameEndpoint(addresses, packet, false));
        field("direction", DirectionName(packet.direction));
        field("application", packet.appName != nullptr ? packet.appName : "none");
        std::string payload =
            std::to_string(packet.payloadLength) + " bytes; forms built: " + FormsText(packet.formsBuilt);
        if ((packet.formsBuilt & (1u << VORLANE_FORM_DECODED)) != 0)
            payload += " (decoded: " + std::to_string(packet.decodedLength) + " bytes)";
        field("payload", payload);
        // noPortTable separates two cases that both leave the list empty: a profile without a rule
        // of this protocol, and one whose rules leave out this port, which reads "0 rules for tcp
        // port 80".
        std::string candidates =
            packet.protocol == 1 ? std::to_string(frame.candidates.size()) + " ICMP rules"
            : packet.noPortTable != 0
                ? std::string("none: the profile has no ") + ProtocolName(packet.protocol) + " rule"
                : std::to_string(frame.candidates.size()) + " rules for " + ProtocolName(packet.protocol) +
                      " port " + std::to_string(packet.destinationPort);
        field("candidates", candidates);
        // Rules left out by the prefilter are recorded as trials as well, so they are counted here
        // and still listed one by one below.
        size_t skipped = static_cast<size_t>(
            std::count_if(frame.trials.begin(), frame.trials.end(),
                          [](const auto& trial) { return trial.failedTest == VORLANE_TEST_PREFILTERED; }));
        if (skipped != 0)
            field("prefilter",
                  "left out " + std::to_string(skipped) + " of them untried (--plain tries every one)");
        for (size_t i = 0; i < frame.trials.size(); ++i) {
            const VorlaneRuleTrial& trial = frame.trials[i];
            std::string outcome =
                trial.failedTest == VORLANE_TEST_MATCHED
                    ? "MATCHED"
                    : DescribeTrial(trial, packet, addresses, capture.seconds, capture.microseconds);
            std::printf("  %3zu. %s: %s\n", i + 1, m_book->Label(trial.ruleNumber).c_str(), outcome.c_str());
            // Shown for failed trials as well as for the match, so one can see how far a rule got
            // before a test failed.
            for (const FoundEntry& found : frame.found[i])
                std::printf("         %s\n", DescribeFound(found).c_str());
        }
        if (packet.appOnlySkipped != 0) {
            std::printf(
                "  the application-only rules behind were skipped: none of them names the frame's "
                "application\n");
        }
        if (packet.matchedRule != 0) {
            // Trials include the prefiltered rules, so the difference is the rules behind the
            // match: 5 candidates and 3 trials give 2 not tried. The subtraction is unsigned and
            // relies on there being no more trials than candidates.
            size_t untried = frame.candidates.size() - frame.trials.size();
            field("result",
                  "matched " + m_book->Label(packet.matchedRule) +
                      (untried != 0 ? "; " + std::to_string(untried) + " later candidates not tried" : ""));
        } else {
            field("result", "no rule matched");
        }
    }

    bool m_json;
    bool m_plain;
    // Borrowed from the caller, as are the rule names it supplies; it must outlive the writer.
    CRuleBook* m_book;
    // Has to be set through InspectIpv6 before the first frame, as it steers how addresses and
    // reasons are decoded.
    bool m_ipv6 = false;
};

// Traces and shows the frames the replay hands to the pipe that explain is asked for (every one with
// --all, else those of the chosen number), each as it reaches the pipe.
class CExplainWatch : public ITrafficReplay::IInspectWatch {
  public:
    CExplainWatch(ITavTrafficPipeEx_IDS* pipe, CExplainWriter* writer, const ExplainOptions& options,
                  const RuleIdentity* rule)
        : m_pipe(pipe), m_writer(writer), m_options(options), m_rule(rule) {}

    // Asked before and after each inspection and by the reading loop. The answer depends on the
    // frame number and fixed options, so it is the same each time and attaching and detaching the
    // trace stay paired.
    bool Shown(const CCaptureReader::Frame& frame) const {
        return m_options.all || frame.number == m_options.packet;
    }

    void BeforeInspect(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered) override {
        // Other frames go through the pipe untraced. They still count, because they arm link
        // targets and build the sessions that the shown frame is judged by.
        if (!Shown(frame)) return;
        // The tracer is started before it is attached, so it is ready when the pipe makes its
        // first report.
        m_tracer.Begin();
        VorlaneSetMatchTrace(m_pipe, &m_tracer);
    }
    void AfterInspect(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) override {
        if (!Shown(frame)) return;
        // Detached before anything is shown, so that a later frame which is not shown does not
        // write into this tracer.
        VorlaneSetMatchTrace(m_pipe, nullptr);
        Show(frame, m_tracer.Frame(), ReassemblyOf(what));
    }
    // A fragment held: the pipe does not see it (yet).
    void Held(const CCaptureReader::Frame& frame) { Show(frame, TracedFrame{}, Reassembly::kHeld); }

  private:
    // The verdict comes after the frame it belongs to and is left out when no rule was asked for.
    void Show(const CCaptureReader::Frame& frame, const TracedFrame& traced, Reassembly reassembly) {
        m_writer->Frame(frame, traced, reassembly);
        if (m_rule != nullptr) m_writer->Verdict(frame, *m_rule, traced);
    }

    ITavTrafficPipeEx_IDS* m_pipe;
    CExplainWriter* m_writer;
    // A reference, not a copy: the options must outlive the watch.
    const ExplainOptions& m_options;
    // Null without --rule. Otherwise it points into the rule book, which must therefore outlive
    // the watch.
    const RuleIdentity* m_rule;
    CFrameTracer m_tracer;
};

// Reads the capture, offering every frame before the chosen one and the chosen one traced; with --all
// every frame traced, and at the end the fragments still held, offered as they came (as inspect does).
int Replay(const ExplainOptions& options) {
    std::string problem;
    std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(options.capture, &problem);
    if (!reader) {
        PrintError({options.capture + ": " + problem, {}});
        return kExitFailure;
    }
    // The replay is given this stream for its own output, which keeps its events out of the
    // explanation on standard output. It is declared before the replay and so is closed after the
    // replay is destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> discard(std::fopen("/dev/null", "w"), std::fclose);
    if (!discard) {
        PrintError({"cannot open /dev/null", {}});
        return kExitFailure;
    }
    std::unique_ptr<ITrafficReplay> replay = PrepareReplay(options.traffic, discard.get());
    if (!replay) return kExitFailure;
    // Declared after the replay, whose pipe it uses, so it is destroyed first.
    CRuleBook book(replay->Pipe());
    const RuleIdentity* rule = nullptr;
    if (!options.rule.empty()) {
        // Looked up before the first frame is read, so a mistyped rule fails without any partial
        // output.
        rule = book.Lookup(options.rule);
        if (rule == nullptr) {
            PrintError({"--rule: no enabled signature has the Id or name \"" + options.rule + "\"", {}});
            return kExitFailure;
        }
    }
    // Must come before the first Offer: the replay needs the link type to know how the frames
    // begin.
    replay->BeginCapture(options.capture, false, reader->LinkType());
    CExplainWriter writer(options.format == "jsonl", options.plain, &book);
    // Derived from the same option as the replay's traffic settings, so that the reasons and
    // addresses shown agree with what the pipe did.
    writer.InspectIpv6(!options.traffic.ipv4Only);
    // The plain walk tries every rule; the fast one lets the prefilter leave rules out. The writer
    // gets the same option and names the walk in its JSON.
    VorlaneSetMatchTraceWalk(replay->Pipe(),
                             options.plain ? VORLANE_TRACE_WALK_PLAIN : VORLANE_TRACE_WALK_FAST);
    CExplainWatch watch(replay->Pipe(), &writer, options, rule);
    // From here on the replay calls the watch around its inspections. The frames are therefore
    // shown from inside Offer and EndCapture, not by this loop.
    replay->WatchInspections(&watch);
    CCaptureReader::Frame frame;
    CCaptureReader::Status status;
    bool reached = false;
    while ((status = reader->Next(&frame)) == CCaptureReader::Status::kFrame) {
        const bool chosen = watch.Shown(frame);
        reached = reached || chosen;
        // A held fragment is not inspected now, so the watch would stay silent about it. The
        // outcome of Offer is the one sign of it, and the fragment is reported here.
        if (replay->Offer(frame) == ITrafficReplay::Outcome::kHeld && chosen) watch.Held(frame);
        // Leaves status at kFrame, so damage behind the chosen frame goes unread and does not turn
        // the run into a failure: frame 5 can be explained in a capture that is cut off at frame
        // 9.
        if (chosen && !options.all) break;
    }
    // Runs while the watch is still registered, because the fragments it gives up are inspected
    // and shown through it. For a single frame it is not called, so a chosen fragment that was
    // held stays reported as held.
    if (options.all) replay->EndCapture();
    // The watch is destroyed before the replay, so the replay must let go of its pointer.
    replay->WatchInspections(nullptr);
    // Checked after the loop, so frames read before the damage have been shown already; the exit
    // status still tells of the failure.
    if (status == CCaptureReader::Status::kTruncated || status == CCaptureReader::Status::kError) {
        PrintError({options.capture + ": " + reader->Error(), {}});
        return kExitFailure;
    }
    // With --all an empty capture is just a warning and ends with success, as no particular frame
    // was asked for. A chosen number that does not exist is a failure.
    if (!reached && options.all) {
        PrintError({options.capture + ": warning: the capture holds no frame: nothing to explain", {}});
    } else if (!reached) {
        PrintError({options.capture + ": has no frame " + std::to_string(options.packet), {}});
        return kExitFailure;
    }
    // printf writes into a buffer, so a full disk may show only when it is flushed. ferror adds
    // the errors of earlier writes, which the flush by itself might not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError({"error writing standard output", {}});
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

const char* TestName(uint32_t test) {
    return InfoOf(test).name;
}

// Short names used as JSON values and in the list of built forms; FormText has the phrases for
// sentences. A code not listed reads as "decoded-folded" in both.
const char* FormName(uint32_t form) {
    switch (form) {
        case VORLANE_FORM_RAW:
            return "raw";
        case VORLANE_FORM_FOLDED:
            return "folded";
        case VORLANE_FORM_DECODED:
            return "decoded";
        default:
            return "decoded-folded";
    }
}

namespace {

// Spelled out as ranges rather than asked of isalnum, so the answer does not depend on the locale.
bool IsHeaderNameByte(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The line of a text form that `at` lies in: the first line, or a header line "Name: value" (its name).
void FindLine(const uint8_t* bytes, int64_t at, FoundEntry* kept) {
    int64_t lineStart = at;
    while (lineStart > 0 && bytes[lineStart - 1] != '\n') --lineStart;
    // No line break before the match: it lies in the first line, which is not looked at for a
    // header name.
    if (lineStart == 0) {
        kept->firstLine = true;
        return;
    }
    // The scan stops at the match, so it reads no byte behind `at`. In "GET / HTTP/1.1\r\nHost: a"
    // a match at offset 22 has its line start at 16 and the colon at 20, which gives "Host".
    int64_t colon = lineStart;
    while (colon < at && IsHeaderNameByte(bytes[colon])) ++colon;
    // The colon must come before the match and have a name in front. A match inside the name
    // itself, such as at offset 18 of that example, therefore gets no header.
    if (colon > lineStart && colon < at && bytes[colon] == ':')
        kept->header.assign(reinterpret_cast<const char*>(bytes + lineStart),
                            static_cast<size_t>(colon - lineStart));
}

}  // namespace

// Copies the bytes around a find out of the matcher's buffer, so that the result can be kept and
// printed later. Positions are kept as they were reported, even when no bytes could be copied.
FoundEntry KeepFound(const VorlaneEntryFound& found) {
    FoundEntry kept;
    kept.where = found;
    // The copy must not carry a pointer into a buffer it does not own; the texts below take its
    // place.
    kept.where.formBytes = nullptr;
    // The range is checked against the form before bytes are read. If it does not fit, or there
    // are no bytes, the entry comes back with its positions and empty texts.
    if (found.formBytes == nullptr || found.start < 0 || found.end < found.start ||
        found.end > found.formLength)
        return kept;
    auto text = [&found](int64_t from, int64_t to) {
        return std::string(reinterpret_cast<const char*>(found.formBytes + from),
                           static_cast<size_t>(to - from));
    };
    // A long find is shown up to kFoundWindowBytes. Then `cut` is set and `after` stays empty,
    // because the bytes behind the real end do not follow on from those shown.
    int64_t shownEnd = std::min(found.end, found.start + kFoundWindowBytes);
    kept.cut = shownEnd < found.end;
    // Clamped at 0 here, and at the form's length for `after`, so a find near either edge just
    // gets less context.
    kept.before = text(std::max<int64_t>(0, found.start - kFoundContextBytes), found.start);
    kept.bytes = text(found.start, shownEnd);
    kept.after = kept.cut ? "" : text(found.end, std::min(found.formLength, found.end + kFoundContextBytes));
    FindLine(found.formBytes, found.start, &kept);
    return kept;
}

std::string DescribeFound(const FoundEntry& found) {
    const VorlaneEntryFound& where = found.where;
    // The found bytes stand in brackets inside their surroundings, as in "Host: [abc]"; "..."
    // before the closing bracket marks a find that was cut.
    std::string around = "\"" + Escaped(found.before) + "[" + Escaped(found.bytes) +
                         (found.cut ? "..." : "") + "]" + Escaped(found.after) + "\"";
    std::string line = found.firstLine         ? ", in its first line"
                       : !found.header.empty() ? ", in its " + Escaped(found.header) + " header"
                                               : "";
    // A regular expression has to match its whole window, so the window is given as the place; a
    // content is given by its offset.
    if (where.test == VORLANE_TEST_REGEX) {
        return "regexpcontent " + std::to_string(where.entry) + " matched its window [" +
               std::to_string(where.start) + ", " + std::to_string(where.end) + ") of " +
               FormText(where.form) + line + ": " + around;
    }
    return "content " + std::to_string(where.entry) + " found at offset " + std::to_string(where.start) +
           " of " + FormText(where.form) + line + ": " + around;
}

const char* MissName(uint32_t miss) {
    // The position in the table is the miss code, so the order must follow the VORLANE_MISS_
    // values. A code beyond the table reads as "unknown".
    static const char* const kNames[] = {
        "none",       "not-found", "outside-window", "before-start",      "window-too-short",
        "no-payload", "no-form",   "no-regex-match", "window-behind-end", "over-budget"};
    return miss < sizeof kNames / sizeof kNames[0] ? kNames[miss] : "unknown";
}

std::string DescribeTrial(const VorlaneRuleTrial& trial, const VorlanePacketTrace& packet,
                          const VorlaneMatchAddresses& addresses, int64_t frameSeconds,
                          uint32_t frameMicroseconds) {
    const VorlaneTestInfo info = InfoOf(trial.failedTest);
    // Sorts by the kind of test first, so that tests of one kind share a wording and differ just
    // by the label the library supplies. Walk codes have no common wording and are told apart by
    // the second switch.
    switch (info.kind) {
        case VORLANE_TEST_KIND_HOST_TYPE:
            return trial.op == 1 ? "host type ACTIVE needs an outgoing frame; this one is incoming"
                                 : "host type PASSIVE needs an incoming frame; this one is outgoing";
        case VORLANE_TEST_KIND_ADDRESS:
            return AddressFailure(info.label, trial, addresses);
        case VORLANE_TEST_KIND_APPLICATION:
            return packet.appName == nullptr ? "application: the frame has none, and the rule names some"
                                             : std::string("application ") + packet.appName +
                                                   " is not in the rule's application list";
        case VORLANE_TEST_KIND_SOURCE_PORT:
            return "source port " + std::to_string(trial.value) + " is not in the rule's list";
        case VORLANE_TEST_KIND_COMPARISON:
            return Comparison(info.label, trial, info.hex != 0);
        case VORLANE_TEST_KIND_TCP_FLAGS:
            // Adds the flag names to the numbers: a value of 0x02 against a constant of 0x12 reads
            // "(frame: syn; rule: syn|ack)".
            return Comparison(info.label, trial, info.hex != 0) + " (frame: " + TcpFlagNames(trial.value) +
                   "; rule: " + TcpFlagNames(trial.constant) + ")";
        case VORLANE_TEST_KIND_CONTENT:
        case VORLANE_TEST_KIND_REGEX:
            // Passes the test's name, not its label, since the sentence begins with it and the
            // entry number.
            return ContentFailure(info.name, trial, packet);
        default:
            break;
    }
    switch (trial.failedTest) {
        case VORLANE_TEST_MATCHED:
            return "matched";
        case VORLANE_TEST_DORMANT:
            return DormantFailure(trial, frameSeconds, frameMicroseconds);
        // Unlike a dormant target, this one was still armed when the frame came and ran out on it,
        // so the text always gives both times.
        case VORLANE_TEST_EXPIRED:
            return "expired at this frame: link target armed at " +
                   TickTime(trial.activatedAt, trial, frameSeconds, frameMicroseconds) + " for " +
                   std::to_string(trial.activeDuration) + " ms, until " +
                   TickTime(trial.activatedAt + trial.activeDuration, trial, frameSeconds, frameMicroseconds);
        case VORLANE_TEST_PREFILTERED:
            // The key is one content of the rule: if it occurs nowhere in the form, the rule
            // cannot match, and its other tests need not be run.
            return "left out by the prefilter: content " + std::to_string(trial.entry) +
                   ", its key, occurs nowhere in " + FormText(trial.form);
        default:
            return "failed";
    }
}

// The way in from other files, as Replay sits in the unnamed namespace. The result is the exit
// status of the command.
int RunExplain(const ExplainOptions& options) {
    return Replay(options);
}
