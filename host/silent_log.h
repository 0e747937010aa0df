// CSilentLog: an event log (IOrvLog) that drops every report, for hosts that only configure or measure
// the pipe and look at none of its reports (the CLI's check, tests and benchmarks).
#pragma once

#include <cstdint>

#include "vorlane/host_interfaces.h"

class CSilentLog : public IOrvLog {
  public:
    int32_t ReportEvent(uint32_t, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t,
                        uint32_t, const uint8_t*, const uint8_t*, const char*, const char*,
                        const char*) override {
        return 0;
    }
    int32_t ReportTraffic(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*,
                          const uint8_t*, int32_t, uint32_t, uint32_t) override {
        return 0;
    }
};
