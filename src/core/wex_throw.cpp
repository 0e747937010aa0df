// Creating, throwing and reporting CWexException records.
#include "core/wex_throw.h"

#include <new>

#include "core/debug_output.h"

// Allocates each record on the heap and throws its address; the reporting side renders the text
// before Delete frees the record, and ignores a null pointer.
void IdsThrowWex(const CInlineString& reason, const char* file, int line) {
    CWexException* record = new (std::nothrow) CWexException(reason, 0, file, line, "WexException");
    throw record;
}

void IdsReportCaught(CWexException* caught) {
    if (caught == nullptr) return;
    IdsEmitDebug(caught->Dump(0));
    caught->Delete();
}
