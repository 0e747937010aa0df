// Placeholder until the port tables land.
#include "engine/rules.h"

IDS_RULE** g_idsLinkedRules = nullptr;

void IdsBuildPortTables() {}
void IdsFreePortTables() {}
