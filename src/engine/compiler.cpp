// Placeholder until the rule compiler lands: the storage entry points the pipe calls.
#include "engine/rules.h"

IDS_RULE* g_idsTcpRules = nullptr;
IDS_RULE* g_idsUdpRules = nullptr;
IDS_RULE* g_idsIcmpRules = nullptr;
IDS_VARIABLE* g_idsVariables = nullptr;

int IdsCompileRules(const char*) { return 0; }
IDS_RULE* IdsFindRuleById(uint32_t) { return nullptr; }
void IdsFreeRuleList(IDS_RULE*) {}
void IdsFreeVariableList(IDS_VARIABLE*) {}
void IdsResetEngine() {}
uint32_t IdsHashAppName(const char*) { return 0; }
