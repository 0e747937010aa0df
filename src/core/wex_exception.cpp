// CWexException: construction, deletion and the text form sent to the debug output.
#include "vorlane/wex_exception.h"

// Copies the cause and place of a failure into one record, which a catcher can render with Dump
// before ending its life through Delete.
CWexException::CWexException() = default;

CWexException::CWexException(const CInlineString& reasonText, int32_t code, const char* fileName,
                             int32_t lineNumber, const char* type) {
    reason = reasonText;
    reasonCode = code;
    file = fileName;
    line = lineNumber;
    typeName = type;
}

CWexException::~CWexException() = default;

void CWexException::Delete() {
    // Only a record made with new may come here, and the caller's pointer is dead afterwards.
    delete this;
}

CInlineString CWexException::Dump(int withLocation) const {
    CInlineString text = CInlineString("=======EXCEPTION: ") + typeName + " ==== ";
    if (withLocation) text = text + "\nFILE:" + file + ":" + line;
    return text + "\nReason Code: " + reasonCode + ", Reason:" + reason;
}
