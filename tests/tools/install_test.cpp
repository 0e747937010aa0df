// cmake --install: the shared library with its versioned soname, the public headers, the CMake
// package and the pkg-config file, and the CLI; a tiny host project builds against the installed tree
// through find_package(Vorlane) and runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "cli_support.h"

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string LinkTarget(const std::string& path) {
    char target[4096] = {};
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return result;
}

// A value of the build's CMake cache ("" when absent).
std::string CacheValue(const std::string& key) {
    std::smatch match;
    std::string cache = ReadFile(VORLANE_BINARY_DIR "/CMakeCache.txt");
    std::regex entry("\n" + key + ":[A-Z]+=([^\n]*)");
    return std::regex_search(cache, match, entry) ? match[1].str() : "";
}

TEST(Install, TinyHostBuildsAgainstTheInstalledTree) {
    const std::string prefix = ScratchPath("prefix");
    CliRun install = RunProgram("cmake", {"--install", VORLANE_BINARY_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    std::string libdir = prefix + "/lib";
    if (!Exists(libdir + "/libvorlane.so.1")) libdir = prefix + "/lib/x86_64-linux-gnu";
    EXPECT_EQ(LinkTarget(libdir + "/libvorlane.so"), "libvorlane.so.1");
    EXPECT_EQ(LinkTarget(libdir + "/libvorlane.so.1"), "libvorlane.so.1.0.0");
    CliRun soname = RunProgram("readelf", {"-d", libdir + "/libvorlane.so.1.0.0"});
    EXPECT_NE(soname.out.find("Library soname: [libvorlane.so.1]"), std::string::npos) << soname.out;
    for (const char* header :
         {"vorlane.h", "traffic_pipe.h", "host_interfaces.h", "profile_dm.h", "model.h"}) {
        EXPECT_TRUE(Exists(prefix + "/include/vorlane/" + header)) << header;
    }
    EXPECT_TRUE(Exists(libdir + "/cmake/Vorlane/VorlaneConfig.cmake"));
    EXPECT_TRUE(Exists(libdir + "/cmake/Vorlane/VorlaneConfigVersion.cmake"));

    CliRun version = RunProgram(prefix + "/bin/vorlane", {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "vorlane 1.0.0\n");

    setenv("PKG_CONFIG_PATH", (libdir + "/pkgconfig").c_str(), 1);
    CliRun flags = RunProgram("pkg-config", {"--cflags", "--libs", "vorlane"});
    EXPECT_EQ(flags.status, 0) << flags.err;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(flags.out, parts, std::regex("-I(\\S+) -L(\\S+) -lvorlane \n")))
        << flags.out;
    EXPECT_EQ(RealPath(parts[1].str()), RealPath(prefix + "/include"));
    EXPECT_EQ(RealPath(parts[2].str()), RealPath(libdir));
    CliRun modversion = RunProgram("pkg-config", {"--modversion", "vorlane"});
    EXPECT_EQ(modversion.out, "1.0.0\n");
    // both packages tell the language level that the public headers need
    CliRun standard = RunProgram("pkg-config", {"--variable=cxx_standard", "vorlane"});
    EXPECT_EQ(standard.out, "17\n");
    EXPECT_NE(ReadFile(libdir + "/cmake/Vorlane/VorlaneTargets.cmake").find("cxx_std_17"), std::string::npos);

    // The tiny host: built with the build's compiler and sanitizer, against the installed package only.
    std::vector<std::string> configure = {"-S", VORLANE_SOURCE_DIR "/tests/tools/install_host", "-B",
                                          prefix + "/tiny", "-DCMAKE_PREFIX_PATH=" + prefix};
    std::string compiler = CacheValue("CMAKE_CXX_COMPILER");
    if (!compiler.empty()) configure.push_back("-DCMAKE_CXX_COMPILER=" + compiler);
    std::string sanitize = CacheValue("VORLANE_SANITIZE");
    if (sanitize == "address") sanitize = "address,undefined";
    if (!sanitize.empty()) {
        configure.push_back("-DCMAKE_CXX_FLAGS=-fsanitize=" + sanitize);
        configure.push_back("-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=" + sanitize);
    }
    CliRun configured = RunProgram("cmake", configure);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    CliRun built = RunProgram("cmake", {"--build", prefix + "/tiny"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    CliRun host = RunProgram(prefix + "/tiny/tiny_host", {});
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.out, "tiny host: unconfigured pipe answers -1\n");

    RunProgram("rm", {"-rf", prefix});
}

}  // namespace
