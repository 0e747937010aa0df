// Test-only access to the rule compiler's process-wide error record, which the library itself never
// clears while it is loaded. Not part of the exported API.
#pragma once

// Forgets the recorded error, so that the next report composes a text again.
void IdsClearErrorForTest();
// The composed text of the first error since load (or since the last clear); "" when none was composed.
const char* IdsLastErrorText();
// True once any report has taken the record, even one that composed no text.
bool IdsErrorRecorded();
