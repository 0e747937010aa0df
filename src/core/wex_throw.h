// Throwing and reporting CWexException records.
//   VORLANE_THROW("Action", "create action element failed");
// throws a new CWexException (reason code 0, type "WexException") naming the source and line; when
// the record itself cannot be allocated a null pointer is thrown. IdsReportCaught sends a caught
// record's text form (without location) to the debug output and deletes it.
#pragma once

#include "vorlane/inline_string.h"
#include "vorlane/wex_exception.h"

[[noreturn]] void IdsThrowWex(const CInlineString& reason, const char* file, int line);
void IdsReportCaught(CWexException* caught);

#define VORLANE_THROW(file, reason) IdsThrowWex((reason), (file), __LINE__)
