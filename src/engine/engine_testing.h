// Test-only access to the library's process-wide state. Not part of the exported API: the library
// itself never calls it.
#pragma once

// Back to the state at load: the values the model shares (the recorded profile version, the import's
// count of linked signatures), the debug hook, and the platform's test controls (tick count, heap and
// socket failures, debug-string sink). The engine keeps nothing process-wide: its state is in objects.
void IdsResetProcessStateForTest();
