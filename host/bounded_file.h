// Reading a whole input file (a profile, an application map, a list of captures) with an upper bound,
// so that a device such as /dev/zero or a huge file ends in a clear error instead of exhausting memory.
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t kDefaultInputLimit = 256ull << 20;  // 256 MB

struct BoundedRead {
    enum class Status { kOk, kCannotOpen, kTooLarge, kReadError };
    Status status = Status::kOk;
    int error = 0;  // errno for kCannotOpen and kReadError
    std::string text;
};

// Reads the file at path ("-" is not special here) when it holds at most limit bytes. A regular file
// is judged by its size before any byte is read; any other file is read until it ends or passes the
// limit.
BoundedRead ReadBoundedFile(const std::string& path, uint64_t limit);

// "is larger than the input limit of 256 MB (--max-input-size)" and the like, for kTooLarge.
std::string TooLargeMessage(uint64_t limit);
// "1.5 KB", "256 MB": a byte count for messages.
std::string ByteSizeText(uint64_t bytes);
// Parses "1000", "64K", "256M", "1G" (powers of 1024); false when the text is not such a size.
bool ParseByteSize(const std::string& text, uint64_t* bytes);
