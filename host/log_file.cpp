// CLogFile: open for appending, reopen by path.
#include "host/log_file.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBuffer = 64 * 1024;

}  // namespace

FILE* CLogFile::OpenForAppend(const std::string& path, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        *error = path + ": cannot open the log file: " + std::strerror(errno);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kBuffer);
    return file;
}

std::unique_ptr<CLogFile> CLogFile::Open(const std::string& path, std::string* error) {
    FILE* file = OpenForAppend(path, error);
    if (file == nullptr) return nullptr;
    return std::unique_ptr<CLogFile>(new CLogFile(path, file));
}

CLogFile::CLogFile(std::string path, FILE* file) : m_path(std::move(path)), m_file(file) {}

CLogFile::~CLogFile() {
    std::fclose(m_file);
}

bool CLogFile::Reopen(std::string* error) {
    FILE* file = OpenForAppend(m_path, error);
    if (file == nullptr) return false;
    std::fclose(m_file);
    m_file = file;
    return true;
}
