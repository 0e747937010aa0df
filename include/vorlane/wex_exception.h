// CWexException: the error record that the configuration model and the pipe throw by pointer
// (`throw new CWexException(...)`, caught as `CWexException*`). Catchers call Delete() when done.
#pragma once

#include <cstdint>

#include "vorlane/export.h"
#include "vorlane/inline_string.h"

class VORLANE_API CWexException {
  public:
    CWexException();
    CWexException(const CInlineString& reason, int32_t reasonCode, const char* file, int32_t line,
                  const char* typeName);
    virtual ~CWexException();

    // Frees the exception (runs the deleting destructor).
    virtual void Delete();

    // Text form: "=======EXCEPTION: <type> ==== [\nFILE:<file>:<line>]\nReason Code: <code>, Reason:<reason>"
    CInlineString Dump(int withLocation) const;

    CInlineString reason;
    int32_t reasonCode = 0;
    CInlineString file;
    int32_t line = 0;
    CInlineString typeName;
};
