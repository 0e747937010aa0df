// Umbrella header: everything a host compiles against.
#pragma once

#include "vorlane/config_result.h"
#include "vorlane/export.h"
#include "vorlane/host_clock.h"
#include "vorlane/host_interfaces.h"
#include "vorlane/inline_string.h"
#include "vorlane/ipv6.h"
#include "vorlane/match_info.h"
#include "vorlane/model.h"
#include "vorlane/profile_dm.h"
#include "vorlane/rule_profile.h"
#include "vorlane/shared_config.h"
#include "vorlane/traffic_pipe.h"
#include "vorlane/wex_exception.h"
