// Many pipes in one process. A pipe's configuration (its private library copy, the rule text and the
// compiled rule set) is read-only once compiled and may be shared by any number of pipes; each pipe
// keeps its own activation state (armed links, expiry, session counts), match context and lock, so
// pipes that share a configuration match in parallel on their own threads. A configuration lives as
// long as a pipe holds it.
//
// Threads: configure one pipe with UseNewConfig, make the others with TavCreateTrafficPipeEx_IDS and
// hand each the configuration with VorlaneShareConfiguration(worker, first); every thread uses its
// own pipe. Reload beside the running rules: UseNewConfig on a staging pipe compiles a new rule set
// while the workers go on matching with theirs; when it throws, the workers keep the old one; when it
// succeeds, VorlaneShareConfiguration(worker, staging) hands the new one to each worker (a frame is
// matched wholly with the old or wholly with the new rule set).
#pragma once

#include <cstdint>

#include "vorlane/export.h"

class ITavTrafficPipeEx_IDS;

// `target` takes over the configuration `source` inspects with: the same rule set (not recompiled),
// library copy and rule text, and what the rule set was compiled with: the local addresses, the IPv6
// setting and the local IPv6 addresses (vorlane/ipv6.h). These replace the target's own, so that its
// recompile after an address change reads the rule text as the source compiled it (a setting the host
// gave the source after that compile stays the source's, for its next configuration). The target's
// activation state is fresh, as after a configuration; its rule counters restart when it profiles;
// match records of its earlier configuration are no longer answered; its configuration result becomes
// the source's. The target keeps its own host interfaces. Answers 0; 1 when the source has nothing to
// hand over (it was never configured, its last UseNewConfig threw, or a recompile after an address
// change has failed since and left it without rules), the target unchanged; 2 when memory ran out,
// the target unchanged; -1 for a null or foreign pipe, or target == source. Takes the source's lock,
// then the target's (never both at once).
VORLANE_API int32_t VorlaneShareConfiguration(ITavTrafficPipeEx_IDS* target, ITavTrafficPipeEx_IDS* source);

// Puts the pipe's activation state back to "freshly configured" (every link target dormant, no armed
// or counting link), keeping its configuration, rule counters and match records: a host that
// inspects captures one after another gets each capture's results as from a freshly configured pipe
// without compiling again. Answers 0, or -1 for a null or foreign pipe.
VORLANE_API int32_t VorlaneResetActivation(ITavTrafficPipeEx_IDS* pipe);
