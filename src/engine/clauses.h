// The rule-body parsers: one per protocol, the IP clauses they share, the address, port and
// application-name lists, and the content clauses; with the release function of each kind of list.
// Every parser walks an IdsCursor, reports its first error through IdsReportError and answers false
// (or null) after it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lexer.h"
#include "engine/rules.h"

// Parse the body behind "rule <protocol> ," up to and including its ';'. Return the new record (the
// cursor behind the ';'), or null after reporting; a half-built record is released.
IDS_RULE* IdsParseTcpRule(IdsCursor& cursor);
IDS_RULE* IdsParseUdpRule(IdsCursor& cursor);
IDS_RULE* IdsParseIcmpRule(IdsCursor& cursor);
// `rule icmp6` (compiles with IPv6 on): the ICMP body, for ICMPv6 packets.
IDS_RULE* IdsParseIcmp6Rule(IdsCursor& cursor);

// One IP clause from its keyword on (unknown clauses are skipped up to the next ',' or ';'). Leaves
// the cursor on the ',' or ';' behind the clause.
bool IdsParseIpClause(IdsCursor& cursor, IDS_RULE* rule);
// "( entry, ... )" from the '(' on, replacing what `list` held; the cursor ends behind the ')'. On
// failure `list` is released and null.
// With IPv6 on (the compile's), quoted entries are IPv6 prefixes and go to list6.
bool IdsParseAddrList(IdsCursor& cursor, IDS_ADDR_MASK*& list, IDS_ADDR6_MASK*& list6);
bool IdsParsePortList(IdsCursor& cursor, IDS_PORT_RANGE*& list);
// Splits `text` at its commas and puts each name in front of `list` (so in reverse text order);
// returns the new head. Empty names are dropped.
IDS_APP_NAME* IdsParseAppList(IDS_APP_NAME* list, const char* text);
// A content or regexpcontent clause from the token behind its keyword on: appends one entry to `list`
// and leaves the cursor on the ',' or ';' that ends the clause.
bool IdsParseContent(IdsCursor& cursor, IDS_CONTENT*& list, bool isRegex);

// The clause keywords of a protocol's body (IDS_PROTO_...) in the order they are tried; protocol 0
// gives the IP clause keywords that every body reads.
std::vector<const char*> IdsClauseKeywords(uint32_t protocol);

void IdsFreeAppList(IDS_APP_NAME* head);
void IdsFreeAddrList(IDS_ADDR_MASK* head);
void IdsFreePortList(IDS_PORT_RANGE* head);
void IdsFreeContentList(IDS_CONTENT* head);
