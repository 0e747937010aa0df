// Fuzz target through the public API, where configuration and inspection meet: the input holds two XML
// profiles and a list of frames, separated by lines "--". Profile A is imported and configured, the
// first half of the frames is offered, profile B is imported (not configured), the other half follows
// with the clock moving, then B is configured and all frames are offered again. Every input starts
// from the process state at load, so an input's first import fixes the profile version.
//
// Frame records: one control byte (bit 0: direction; bits 1-7: milliseconds x 64 the clock moves before
// the frame), a 16-bit big-endian length, then that many frame bytes (cut to what the input holds).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_testing.h"
#include "host/network_table.h"
#include "host/silent_log.h"
#include "vorlane/host_clock.h"
#include "vorlane/vorlane.h"
#include "vorlane/xml_profile_store.h"

namespace {

uint32_t g_ticks = 0;

struct FrameRecord {
    std::string_view bytes;
    int32_t direction;
    uint32_t advance;  // milliseconds
};

// Splits at the first "\n--\n"; `rest` is empty when there is none.
std::string_view TakePart(std::string_view& rest) {
    const size_t at = rest.find("\n--\n");
    std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 4);
    return part;
}

std::vector<FrameRecord> ReadFrames(std::string_view data) {
    std::vector<FrameRecord> frames;
    while (data.size() >= 3 && frames.size() < 64) {
        const auto control = static_cast<uint8_t>(data[0]);
        const size_t length =
            (static_cast<size_t>(static_cast<uint8_t>(data[1])) << 8) | static_cast<uint8_t>(data[2]);
        data.remove_prefix(3);
        const size_t taken = length < data.size() ? length : data.size();
        frames.push_back({data.substr(0, taken), control & 1, (control >> 1) * 64u});
        data.remove_prefix(taken);
    }
    return frames;
}

// A library imported from the XML text, or null when the text is no profile.
IIdsSignatureLib* Import(std::string_view xml) {
    CXmlProfileStore store;
    try {
        store.LoadString(std::string(xml), "fuzz.xml");
    } catch (const XmlProfileError&) {
        return nullptr;
    }
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    if (library == nullptr) return nullptr;
    const DmHandle root = store.OpenRootElement();
    try {
        library->Import(&store, root);
    } catch (CWexException* caught) {
        if (caught != nullptr) caught->Delete();
    }
    store.CloseElement(root);
    return library;
}

void Configure(ITavTrafficPipeEx_IDS* pipe, IIdsSignatureLib* library) {
    if (library == nullptr) return;
    try {
        pipe->UseNewConfig(library);
    } catch (CWexException* caught) {
        if (caught != nullptr) caught->Delete();
    }
}

void Offer(ITavTrafficPipeEx_IDS* pipe, const std::vector<FrameRecord>& frames, size_t from, size_t to) {
    static const char* const kApps[] = {nullptr, "app.exe", "browser.exe"};
    for (size_t i = from; i < to; ++i) {
        g_ticks += frames[i].advance;
        int32_t verdict = 0, mark = 0;
        const std::string frame(frames[i].bytes);  // a buffer of exactly the frame's size
        pipe->InspectPacket(kApps[i % 3], reinterpret_cast<const uint8_t*>(frame.data()),
                            static_cast<int32_t>(frame.size()), frames[i].direction, 1, 2, &verdict, &mark);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    return g_ticks;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IdsResetProcessStateForTest();
    g_ticks = 1000;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view first = TakePart(rest);
    const std::string_view second = TakePart(rest);
    const std::vector<FrameRecord> frames = ReadFrames(rest);

    CSilentLog log;
    CNetworkTable network;
    network.AddAddress(0x0500A8C0);  // 192.168.0.5
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr);
    if (pipe == nullptr) return 0;
    IIdsSignatureLib* a = Import(first);
    Configure(pipe, a);
    Offer(pipe, frames, 0, frames.size() / 2);
    IIdsSignatureLib* b = Import(second);
    Offer(pipe, frames, frames.size() / 2, frames.size());
    Configure(pipe, b);
    Offer(pipe, frames, 0, frames.size());
    TavDeleteIdsSignatureLib(b);
    TavDeleteIdsSignatureLib(a);
    TavDeleteTrafficPipeEx_IDS(pipe);
    return 0;
}
