// Where the benchmarks find the built `vorlane` binary: VORLANE_CLI when set, else ../tools/vorlane
// beside the running benchmark.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string VorlaneCliPath() {
    if (const char* path = std::getenv("VORLANE_CLI")) return path;
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string directory(self, length > 0 ? static_cast<size_t>(length) : 0);
    directory = directory.substr(0, directory.find_last_of('/'));
    return directory + "/../tools/vorlane";
}
