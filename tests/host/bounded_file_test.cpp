// ReadBoundedFile and the size texts of --max-input-size.
#include "host/bounded_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace {

// Reads a 100-byte scratch file, devices, a directory and a missing path under different limits,
// then checks the conversion between byte counts and size texts. A read reports its outcome as a
// status, with the content in text and the errno value in error.
TEST(BoundedFile, ReadsUpToTheLimitAndRefusesMore) {
    const std::string path = testing::TempDir() + "bounded_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << std::string(100, 'x');
    // /dev/zero never ends and has no useful size, so its limit can only be enforced while
    // reading.
    const struct {
        const char* name;
        std::string path;
        uint64_t limit;
        BoundedRead::Status status;
    } cases[] = {
        {"at the limit", path, 100, BoundedRead::Status::kOk},
        {"one over, judged by its size", path, 99, BoundedRead::Status::kTooLarge},
        {"a device without end", "/dev/zero", 1 << 20, BoundedRead::Status::kTooLarge},
        {"an empty device", "/dev/null", 10, BoundedRead::Status::kOk},
        {"missing", path + ".missing", 100, BoundedRead::Status::kCannotOpen},
        {"a directory", "/tmp", 100, BoundedRead::Status::kReadError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedRead read = ReadBoundedFile(c.path, c.limit);
        EXPECT_EQ(read.status, c.status);
        if (c.status == BoundedRead::Status::kOk) {
            EXPECT_LE(read.text.size(), c.limit);
        } else {
            // A refused read must hand back nothing, not the part that fitted.
            EXPECT_TRUE(read.text.empty());
        }
    }
    EXPECT_EQ(ReadBoundedFile(path, 100).text, std::string(100, 'x'));
    EXPECT_EQ(ReadBoundedFile(path + ".missing", 1).error, ENOENT);
    unlink(path.c_str());
}

TEST(BoundedFile, SizesParseWithBinaryUnitsAndPrintReadably) {
    // 17179869184 is 2^34, so with G (2^30) it comes to 2^64, one more than uint64_t holds: the
    // overflow arises only in the multiplication. The row of twenty nines is already too large
    // before any unit is applied.
    const struct {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {{"1000", true, 1000},      {"64K", true, 64 << 10}, {"256M", true, 256ull << 20},
                 {"2g", true, 2ull << 30},  {"", false, 0},          {"M", false, 0},
                 {"-1", false, 0},          {"1MB", false, 0},       {"99999999999999999999", false, 0},
                 {"17179869184G", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 0;
        EXPECT_EQ(ParseByteSize(c.text, &bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    EXPECT_EQ(ByteSizeText(256ull << 20), "256 MB");
    // 1536 / 1024 = 1.5, so a fraction is shown where the unit does not divide evenly.
    EXPECT_EQ(ByteSizeText(1536), "1.5 KB");
    EXPECT_EQ(ByteSizeText(12), "12 bytes");
}

}  // namespace
