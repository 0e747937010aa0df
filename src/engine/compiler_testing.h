// Test-only access to the rule compiler's process-wide error record, which the library itself never
// clears while it is loaded. Not part of the exported API.
#pragma once

#include "engine/rules.h"

// Forgets the recorded error, so that the next report composes a text again.
void IdsClearErrorForTest();
// IdsLastErrorText() is declared in engine/rules.h.
// True once any report has taken the record, even one that composed no text.
bool IdsErrorRecorded();
