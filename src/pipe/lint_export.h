// The lint's export, shared by VorlaneLintRuleText and its IPv6 twin.
#pragma once

#include <cstdint>

#include "vorlane/rule_lint.h"

int32_t LintRuleText(const char* text, const VorlaneLintOptions* options, bool ipv6,
                     VorlaneLintCallback callback, void* context);
