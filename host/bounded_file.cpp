// ReadBoundedFile: whole-file reads that stop at a size limit.
#include "host/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads a file into memory under a size limit, and converts byte counts to and from text. A
// regular file already over the limit is refused by its size; anything else goes through a chunked
// loop that checks the running total. Once the file is open, each way out closes the descriptor,
// and the outcome travels in status and error beside the text.
constexpr size_t kChunk = 1 << 16;

}  // namespace

BoundedRead ReadBoundedFile(const std::string& path, uint64_t limit) {
    BoundedRead result;
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        result.status = BoundedRead::Status::kCannotOpen;
        result.error = errno;
        return result;
    }
    // Zeroed, so that after a failed fstat neither the directory test nor the size test applies
    // and the read loop decides.
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(descriptor);
        result.status = BoundedRead::Status::kReadError;
        result.error = EISDIR;
        return result;
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) {
        close(descriptor);
        result.status = BoundedRead::Status::kTooLarge;
        return result;
    }
    for (;;) {
        size_t used = result.text.size();
        // Checked before each read, so the text can pass the limit by one chunk at most. A file of
        // exactly limit bytes gets through here and ends with the next read, which returns 0.
        if (used > limit) {
            result.status = BoundedRead::Status::kTooLarge;
            result.text.clear();
            result.text.shrink_to_fit();
            break;
        }
        result.text.resize(used + kChunk);
        ssize_t got = read(descriptor, result.text.data() + used, kChunk);
        if (got < 0 && errno == EINTR) {
            // The next round takes used from the text's size, so the unfilled chunk has to go
            // first or its zero bytes would count as content.
            result.text.resize(used);
            continue;
        }
        if (got <= 0) {
            result.text.resize(used);
            if (got < 0) {
                result.status = BoundedRead::Status::kReadError;
                result.error = errno;
            }
            break;
        }
        result.text.resize(used + static_cast<size_t>(got));
    }
    close(descriptor);
    return result;
}

std::string ByteSizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // 2621440 is divided to 2560 and then to 2.5, which gives "2.5 MB". TB is the last unit, so
    // larger values stay in it.
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text,
                      value == static_cast<double>(static_cast<uint64_t>(value)) ? "%.0f %s" : "%.1f %s",
                      value, kUnits[unit]);
    }
    return text;
}

std::string TooLargeMessage(uint64_t limit) {
    return "is larger than the input limit of " + ByteSizeText(limit) + " (--max-input-size)";
}

bool ParseByteSize(const std::string& text, uint64_t* bytes) {
    // strtoull by itself would skip blanks and accept a sign, turning "-1" into a huge value, so
    // the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    int shift = 0;
    if (*end != '\0') {
        switch (*end) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                return false;
        }
        if (end[1] != '\0') return false;
    }
    // Refuses a product beyond 64 bits: with G the largest number that passes is 17179869183,
    // which is 2^34 - 1.
    if (shift != 0 && value > (~0ull >> shift)) return false;
    *bytes = value << shift;
    return true;
}
