// EventFlow and its keys: the Community ID of every frame of every shared capture is the one Wireshark
// computes (tshark's communityid field, IP reassembly off so that each frame stands for itself).
// Frames whose headers end early are left out (Wireshark gives them none); so are the two source-routed
// frames, whose destination Wireshark takes from the route option (the last hop) where Vorlane, like its
// rules, reads the header.
#include "host/event_flow.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "doubles/programs.h"
#include "host/capture_reader.h"
#include "host/frame_decoder.h"

namespace {

const std::string kCaptures = VORLANE_CAPTURES_DIR;

std::vector<std::string> SharedCaptures() {
    std::vector<std::string> paths;
    DIR* directory = opendir(kCaptures.c_str());
    if (directory == nullptr) return paths;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.substr(name.size() - 5) == ".pcap")
            paths.push_back(kCaptures + "/" + name);
    }
    closedir(directory);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Frame number -> Community ID, as tshark gives them ("" for a frame it gives none).
std::map<uint64_t, std::string> TsharkCommunityIds(const std::string& path) {
    CliRun run =
        RunProgram("tshark", {"-r", path, "-o", "ip.defragment:FALSE", "--enable-protocol", "communityid",
                              "-T", "fields", "-e", "frame.number", "-e", "communityid"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<uint64_t, std::string> ids;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        ids[std::stoull(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return ids;
}

TEST(CommunityId, EveryFrameOfEverySharedCaptureHasTheIdWiresharkComputes) {
    const std::vector<std::string> captures = SharedCaptures();
    ASSERT_GT(captures.size(), 20u);
    uint64_t compared = 0, icmp = 0, ipv6 = 0;
    for (const std::string& path : captures) {
        SCOPED_TRACE(path);
        const std::map<uint64_t, std::string> expected = TsharkCommunityIds(path);
        std::string problem;
        std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(path, &problem);
        ASSERT_TRUE(reader) << problem;
        CCaptureReader::Frame frame;
        while (reader->Next(&frame) == CCaptureReader::Status::kFrame) {
            const FrameView view = FrameView::Decode(frame.data, frame.length);
            const EventFlow flow = EventFlow::FromFrame(view);
            if (flow.ipVersion == 0 || view.fate == FrameFate::kHeaderTruncated) continue;
            if (path.find("/ipv4-options.pcap") != std::string::npos &&
                (frame.number == 6 || frame.number == 7))
                continue;
            auto tshark = expected.find(frame.number);
            ASSERT_NE(tshark, expected.end()) << "frame " << frame.number;
            EXPECT_EQ(KeysOf(flow).CommunityId(), tshark->second) << "frame " << frame.number;
            ++compared;
            icmp += flow.hasIcmp ? 1 : 0;
            ipv6 += flow.ipVersion == 6 ? 1 : 0;
        }
    }
    EXPECT_GT(compared, 10000u);
    EXPECT_GT(icmp, 10u);
    EXPECT_GT(ipv6, 10u);
}

}  // namespace
