// CLogFile: a log file written by appending, that can be opened again by its path, so that a log
// rotation (which renames the file and then signals the writer) moves the writing to a new file
// without losing a line: everything written before Reopen is in the old file, everything after in
// the new one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class CLogFile {
  public:
    // Opens (or creates) path for appending; null with *error on failure.
    static std::unique_ptr<CLogFile> Open(const std::string& path, std::string* error);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    FILE* File() const { return m_file; }
    const std::string& Path() const { return m_path; }

    // Opens the path again and then flushes and closes the file written so far; false with *error
    // when the path cannot be opened (writing then goes on to the old file).
    bool Reopen(std::string* error);

  private:
    CLogFile(std::string path, FILE* file);
    static FILE* OpenForAppend(const std::string& path, std::string* error);

    std::string m_path;
    FILE* m_file;
};
