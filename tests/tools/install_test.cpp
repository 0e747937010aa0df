// cmake --install: the shared library with its versioned soname, the XML profile store beside it, the
// public headers, the CMake package and the pkg-config files, and the CLI; a tiny host project builds
// against the installed tree through find_package(Vorlane) and runs, and the minimal host of
// examples/host builds both through find_package and through pkg-config and prints the example's first
// event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>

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

std::vector<std::string> Words(const std::string& text) {
    std::istringstream input(text);
    std::vector<std::string> words;
    for (std::string word; input >> word;) words.push_back(word);
    return words;
}

// What the minimal host prints for the example profile: the example's first event.
const char* const kMinimalHostOutput =
    "event 206 severity 12 msg \"HTTP directory traversal\" tcp local 192.168.1.10 remote 203.0.113.50 "
    "host type 1 app httpd.exe\n"
    "event 401 139 bytes received, local port 80 remote port 40000, dropped\n"
    "result 0, verdict drop\n";

// A value of the build's CMake cache ("" when absent).
std::string CacheValue(const std::string& key) {
    std::smatch match;
    std::string cache = ReadFile(VORLANE_BINARY_DIR "/CMakeCache.txt");
    std::regex entry("\n" + key + ":[A-Z]+=([^\n]*)");
    return std::regex_search(cache, match, entry) ? match[1].str() : "";
}

// The compiler and sanitizer flags of this build, for projects built against the installed tree.
struct BuildFlags {
    std::string compiler = "c++";
    std::vector<std::string> flags;
};

BuildFlags ThisBuildsFlags() {
    BuildFlags build;
    std::string compiler = CacheValue("CMAKE_CXX_COMPILER");
    if (!compiler.empty()) build.compiler = compiler;
    std::string sanitize = CacheValue("VORLANE_SANITIZE");
    if (sanitize == "address") sanitize = "address,undefined";
    if (!sanitize.empty()) build.flags.push_back("-fsanitize=" + sanitize);
    return build;
}

std::vector<std::string> CMakeConfigure(const std::string& source, const std::string& binary,
                                        const std::string& prefix) {
    // C++17 without extensions: the language level the package promises its hosts
    std::vector<std::string> configure = {"-S",
                                          source,
                                          "-B",
                                          binary,
                                          "-DCMAKE_PREFIX_PATH=" + prefix,
                                          "-DCMAKE_CXX_STANDARD=17",
                                          "-DCMAKE_CXX_EXTENSIONS=OFF"};
    BuildFlags build = ThisBuildsFlags();
    configure.push_back("-DCMAKE_CXX_COMPILER=" + build.compiler);
    for (const std::string& flag : build.flags) {
        configure.push_back("-DCMAKE_CXX_FLAGS=" + flag);
        configure.push_back("-DCMAKE_EXE_LINKER_FLAGS=" + flag);
    }
    return configure;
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
    // the package tells the language level that the public headers need; the hosts below build at it
    CliRun standard = RunProgram("pkg-config", {"--variable=cxx_standard", "vorlane"});
    EXPECT_EQ(standard.out, "17\n");

    // The tiny host: built with the build's compiler and sanitizer, against the installed package only.
    CliRun configured = RunProgram(
        "cmake", CMakeConfigure(VORLANE_SOURCE_DIR "/tests/tools/install_host", prefix + "/tiny", prefix));
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    CliRun built = RunProgram("cmake", {"--build", prefix + "/tiny"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    CliRun host = RunProgram(prefix + "/tiny/tiny_host", {});
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.out, "tiny host: unconfigured pipe answers -1\n");

    // The XML profile store: its library, header, CMake targets and pkg-config module.
    EXPECT_EQ(LinkTarget(libdir + "/libvorlane-xml.so"), "libvorlane-xml.so.1");
    EXPECT_EQ(LinkTarget(libdir + "/libvorlane-xml.so.1"), "libvorlane-xml.so.1.0.0");
    EXPECT_TRUE(Exists(prefix + "/include/vorlane/xml_profile_store.h"));
    EXPECT_TRUE(Exists(libdir + "/cmake/Vorlane/VorlaneXmlTargets.cmake"));
    CliRun xmlFlags = RunProgram("pkg-config", {"--cflags", "--libs", "vorlane-xml"});
    EXPECT_EQ(xmlFlags.status, 0) << xmlFlags.err;
    EXPECT_NE(xmlFlags.out.find("-lvorlane-xml"), std::string::npos) << xmlFlags.out;
    EXPECT_NE(xmlFlags.out.find("-lpugixml"), std::string::npos) << xmlFlags.out;

    // The minimal host through find_package(Vorlane COMPONENTS xml) ...
    const std::string example = VORLANE_SOURCE_DIR "/examples/host";
    const std::string profile = VORLANE_SOURCE_DIR "/examples/profile.xml";
    configured = RunProgram("cmake", CMakeConfigure(example, prefix + "/minimal", prefix));
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    built = RunProgram("cmake", {"--build", prefix + "/minimal"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    CliRun minimal = RunProgram(prefix + "/minimal/minimal_host", {profile});
    EXPECT_EQ(minimal.status, 0) << minimal.err;
    EXPECT_EQ(minimal.out, kMinimalHostOutput);

    // ... and through pkg-config alone.
    CliRun packageFlags = RunProgram("pkg-config", {"--cflags", "--libs", "vorlane", "vorlane-xml"});
    ASSERT_EQ(packageFlags.status, 0) << packageFlags.err;
    BuildFlags build = ThisBuildsFlags();
    std::vector<std::string> compile = build.flags;
    compile.push_back("-std=c++" + Words(standard.out).at(0));
    compile.push_back("-pedantic-errors");
    for (const std::string& argument :
         {example + "/minimal_host.cpp", std::string("-o"), prefix + "/minimal_pc"}) {
        compile.push_back(argument);
    }
    for (const std::string& flag : Words(packageFlags.out)) compile.push_back(flag);
    compile.push_back("-Wl,-rpath," + libdir);
    CliRun compiled = RunProgram(build.compiler, compile);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    CliRun minimalPc = RunProgram(prefix + "/minimal_pc", {profile});
    EXPECT_EQ(minimalPc.status, 0) << minimalPc.err;
    EXPECT_EQ(minimalPc.out, kMinimalHostOutput);

    RunProgram("rm", {"-rf", prefix});
}

}  // namespace
