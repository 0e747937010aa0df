// A tiny host of the installed library: a pipe with the host's three interfaces, a signature library,
// and one frame offered to the unconfigured pipe (which answers -1).
#include <vorlane/vorlane.h>

#include <cstdio>

namespace {

// Every report is accepted and discarded: both methods ignore their arguments and return 0.
class Log : public IOrvLog {
  public:
    int32_t ReportEvent(uint32_t, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t,
                        uint32_t, const uint8_t*, const uint8_t*, const char*, const char*,
                        const char*) override {
        return 0;
    }
    int32_t ReportTraffic(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*,
                          const uint8_t*, int32_t, uint32_t, uint32_t) override {
        return 0;
    }
};

class Network : public INetPortManager {
  public:
    // Writes a count of zero through the out-parameter, so the caller has a defined value and no
    // entries to read.
    int32_t GetNetworkTable(void*, uint32_t, uint32_t* entryCount, uint32_t*, int32_t) override {
        *entryCount = 0;
        return 0;
    }
};

class Texts : public ICalvoroData {
  public:
    int32_t GetContextText(CInlineString*) override { return 0; }
    int32_t GetContextTextPair(CInlineString*, CInlineString*) override { return 0; }
};

}  // namespace

int main() {
    // The three objects are declared before the pipe that receives their addresses, and live on
    // the stack until main returns, after the pipe is deleted.
    Log log;
    Network network;
    Texts texts;
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, &texts);
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    if (pipe == nullptr || library == nullptr) return 1;
    const uint8_t frame[60] = {};
    int32_t verdict = 0, mark = 0;
    // The library is never handed to the pipe, so this call meets it without signatures.
    int32_t result = pipe->InspectPacket(nullptr, frame, sizeof frame, 0, 0, 0, &verdict, &mark);
    CInlineString text("tiny host");
    // The temporary made by the concatenation lives until the end of the full statement, so its
    // c_str() pointer stays valid throughout printf.
    std::printf("%s: unconfigured pipe answers %d\n", (text + "").c_str(), result);
    TavDeleteIdsSignatureLib(library);
    TavDeleteTrafficPipeEx_IDS(pipe);
    // The exit status carries the check: -1 gives 0, while a result of 0 gives 1.
    return result == -1 ? 0 : 1;
}
