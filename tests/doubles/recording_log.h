// CRecordingLog: an event log (IOrvLog) for tests that records every call with all its arguments.
// Texts are kept both as the pointer passed and as a copy (absent for a null pointer), so a test can
// check where an argument pointed as well as what it said. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorlane/host_interfaces.h"

// Turns each ReportEvent and ReportTraffic call into a record of its own and appends it to one of
// two vectors, which tests read afterwards. A record is built before the mutex is taken, so only
// the append and the later reads run under the lock. Readers get copies of a whole vector, so a
// snapshot stays valid while other threads go on recording. The two vectors share one mutex but no
// common sequence, so the order between an event and a traffic record is not kept.
struct RecordedText {
    const void* pointer = nullptr;
    std::optional<std::string> text;

    // A null value leaves text unset, while "" gives a present but empty string, so a test can
    // tell the two apart. An unset text compares unequal to every string.
    static RecordedText From(const char* value) {
        RecordedText recorded;
        recorded.pointer = value;
        if (value != nullptr) recorded.text = value;
        return recorded;
    }
};

// ReportEvent fills this by position, so the fields must stay in the order of its parameters. Two
// neighbouring uint32_t fields swapped here would still compile and record wrong values.
struct RecordedEvent {
    uint32_t eventCode, severity;
    RecordedText message;
    uint32_t localAddress, remoteAddress, reserved6, protocol, reserved8, hostType;
    uint32_t hostValue1, hostValue2, hostValue1Again, hostValue2Again, reserved14;
    RecordedText appName;
    uint32_t reserved16, reserved17;
    // Only the two pointers are kept, not the bytes behind them. A test may compare them or check
    // for null, but may read through them only while the caller's buffer still exists.
    const uint8_t* destinationHardwareAddress;
    const uint8_t* sourceHardwareAddress;
    RecordedText contextText, contextTextFirst, contextTextSecond;
};

struct RecordedTraffic {
    uint32_t eventCode, localAddress, remoteAddress, reserved4, localPort, remotePort, reserved7;
    RecordedText appName;
    // This is the pointer as passed and may outlive its buffer; read the contents from frameBytes.
    const uint8_t* frame;
    int32_t frameLength;
    uint32_t direction, dropped;
    std::vector<uint8_t> frameBytes;  // copy of the frame (empty for a null frame or a length below 1)
};

class CRecordingLog : public IOrvLog {
  public:
    int32_t ReportEvent(uint32_t eventCode, uint32_t severity, const char* message, uint32_t localAddress,
                        uint32_t remoteAddress, uint32_t reserved6, uint32_t protocol, uint32_t reserved8,
                        uint32_t hostType, uint32_t hostValue1, uint32_t hostValue2, uint32_t hostValue1Again,
                        uint32_t hostValue2Again, uint32_t reserved14, const char* appName,
                        uint32_t reserved16, uint32_t reserved17, const uint8_t* destinationHardwareAddress,
                        const uint8_t* sourceHardwareAddress, const char* contextText,
                        const char* contextTextFirst, const char* contextTextSecond) override {
        RecordedEvent event{eventCode,
                            severity,
                            RecordedText::From(message),
                            localAddress,
                            remoteAddress,
                            reserved6,
                            protocol,
                            reserved8,
                            hostType,
                            hostValue1,
                            hostValue2,
                            hostValue1Again,
                            hostValue2Again,
                            reserved14,
                            RecordedText::From(appName),
                            reserved16,
                            reserved17,
                            destinationHardwareAddress,
                            sourceHardwareAddress,
                            RecordedText::From(contextText),
                            RecordedText::From(contextTextFirst),
                            RecordedText::From(contextTextSecond)};
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(std::move(event));
        return 0;
    }

    int32_t ReportTraffic(uint32_t eventCode, uint32_t localAddress, uint32_t remoteAddress,
                          uint32_t reserved4, uint32_t localPort, uint32_t remotePort, uint32_t reserved7,
                          const char* appName, const uint8_t* frame, int32_t frameLength, uint32_t direction,
                          uint32_t dropped) override {
        RecordedTraffic traffic{eventCode, localAddress, remoteAddress, reserved4,
                                localPort, remotePort,   reserved7,     RecordedText::From(appName),
                                frame,     frameLength,  direction,     dropped,
                                {}};
        // Both conditions guard the copy: a null frame has no bytes, and a negative length would
        // put the end before the start. With frameLength -1 the record keeps -1 and frameBytes
        // stays empty.
        if (frame != nullptr && frameLength > 0) traffic.frameBytes.assign(frame, frame + frameLength);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_traffic.push_back(std::move(traffic));
        return 0;
    }

    // The returned copy is complete before the guard releases the mutex, so no append can change
    // the vector halfway through.
    std::vector<RecordedEvent> Events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::vector<RecordedTraffic> Traffic() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_traffic;
    }
    // Counts without copying the records. Each reader locks for itself, so a count and a later
    // Events() can differ while calls still arrive.
    size_t EventCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events.size();
    }
    size_t TrafficCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_traffic.size();
    }
    // One lock covers both vectors, so no call can be recorded between the two clears.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
        m_traffic.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;
    std::vector<RecordedTraffic> m_traffic;
};
