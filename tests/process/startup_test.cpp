// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Binding the libraries, set-up, teardown and the reports of a failed start.
#include "harness.hpp"
#include "support/pattern.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace process {
namespace {

using Lines = std::vector<std::string>;

Lines callLines(const std::vector<Call>& calls) {
    Lines result;
    for (const auto& call : calls)
        result.push_back(call.line);
    return result;
}

const Lines setUp = {
    "SDL_Init 16417 -> 0",
    "SDL_CreateWindow \"Rallo\" 805240832 805240832 640 480 4 -> window",
    "SDL_CreateRenderer window -1 14 -> renderer",
    "TTF_Init -> 0",
    "TTF_OpenFont \"./assets/UbuntuMono-R.ttf\" 64 -> font",
};

const Lines teardown = {"TTF_Quit", "SDL_DestroyRenderer renderer", "SDL_DestroyWindow window",
                        "SDL_Quit"};

// The options the build offers, as CMake's option() commands declare them.
std::set<std::string> cmakeOptions() {
    std::set<std::string> options;
    const std::filesystem::path source = RALLO_SOURCE_DIR;
    std::vector<std::filesystem::path> files = {source / "CMakeLists.txt"};
    for (const auto& entry : std::filesystem::directory_iterator(source / "cmake"))
        if (entry.path().extension() == ".cmake")
            files.push_back(entry.path());
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (const auto m = support::searchFirst(line, R"(^\s*option\(\s*([A-Za-z0-9_]+))"))
                options.insert((*m)[1]);
    }
    return options;
}

// The load failure's second line: in parentheses, telling how to build with the loader's own
// diagnostics, by a -D option that the build really has.
::testing::AssertionResult isLoadFailureHint(const std::string& line) {
    if (!support::matchWhole(line, R"(\(.+\))"))
        return ::testing::AssertionFailure() << "not in parentheses: \"" << line << "\"";
    const auto options = cmakeOptions();
    bool named = false;
    for (const auto& option : support::searchAll(line, "-D([A-Za-z0-9_]+)=ON")) {
        if (!options.contains(option[1]))
            return ::testing::AssertionFailure()
                   << "\"" << line << "\" names " << option[1] << ", which CMake does not offer";
        named = true;
    }
    if (!named)
        return ::testing::AssertionFailure() << "\"" << line << "\" names no -DOPTION=ON";
    return ::testing::AssertionSuccess();
}

using StartupTest = GameTest;

// One turn with dt 0, so nothing moves and the frame shows the game as newGame made it.
TEST_F(StartupTest, SetsUpDrawsOneFrameAndTearsDownInOrder) {
    auto outcome = play("counter 0 0\n@1 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));

    Lines expected = setUp;
    Lines turn = {
        "SDL_GetPerformanceCounter -> 0",
        "SDL_GetPerformanceCounter -> 0",
        "SDL_GetPerformanceFrequency -> 1024",
        "SDL_PollEvent -> quit",
        "SDL_SetRenderDrawColor renderer 0 0 0 255 -> 0",
        "SDL_RenderClear renderer -> 0",
        "SDL_SetRenderDrawColor renderer 255 255 255 255 -> 0",
        "SDL_RenderFillRect renderer 16 272 16 64 -> 0",
        "SDL_SetRenderDrawColor renderer 255 255 255 255 -> 0",
        "SDL_RenderFillRect renderer 608 272 16 64 -> 0",
        "SDL_SetRenderDrawColor renderer 255 255 255 255 -> 0",
        "SDL_RenderFillRect renderer 312 232 16 16 -> 0",
        "TTF_RenderText_Solid font \"0 : 0\" 255 255 255 0 -> surface1",
        "SDL_CreateTextureFromSurface renderer surface1 -> texture1",
        "SDL_FreeSurface surface1",
        "SDL_RenderCopy renderer texture1 NULL 256 0 128 64 -> 0",
        "SDL_DestroyTexture texture1",
        "SDL_RenderPresent renderer",
    };
    expected.insert(expected.end(), turn.begin(), turn.end());
    expected.insert(expected.end(), teardown.begin(), teardown.end());
    EXPECT_TRUE(sameCalls(callLines(calls()), expected));
}

TEST_F(StartupTest, IgnoresItsArguments) {
    Options options;
    options.extraArgs = {"--help", "-v", "extra"};
    auto outcome = play("@1 quit\n", options);
    EXPECT_TRUE(endedCleanly(outcome));
    EXPECT_EQ(framesOf(calls()).size(), 1u);
}

struct SetupFailure {
    const char* label;
    const char* directive; // script line that makes the step fail
    std::string failingCall;
    std::string sdlText; // what SDL_GetError returns, as logged
    std::string message; // the message in the report
    Lines released;      // calls after SDL_GetError
};

void PrintTo(const SetupFailure& c, std::ostream* os) {
    *os << c.label;
}

class SetupFailureTest : public GameTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(SetupFailureTest, ReleasesWhatExistsAndReportsTheStep) {
    const auto& row = GetParam();
    auto outcome = play(std::string(row.directive) + "\n");
    ASSERT_FALSE(outcome.timedOut);

    // Set-up runs up to the failing step, SDL's text is read at once, then the releases.
    Lines expected;
    for (const auto& line : setUp) {
        if (line.starts_with(row.failingCall + " ")) {
            expected.push_back(row.failingCall == "SDL_Init" || row.failingCall == "TTF_Init"
                                   ? line.substr(0, line.size() - 1) + "-1"
                                   : line.substr(0, line.rfind(' ') + 1) + "NULL");
            break;
        }
        expected.push_back(line);
    }
    expected.push_back("SDL_GetError -> " + row.sdlText);
    expected.insert(expected.end(), row.released.begin(), row.released.end());
    EXPECT_TRUE(sameCalls(callLines(calls()), expected));

    auto err = lines(outcome.err);
    ASSERT_EQ(err.size(), 3u) << outcome.err;
    EXPECT_TRUE(isTraceLine(err[0], "src/parvolo.cpp", "parvolo"));
    EXPECT_TRUE(isTraceLine(err[1], "src/parvolo.cpp", "main"));
    // The failure is raised where the failed step is reported.
    EXPECT_TRUE(linesHoldTheirCalls({err[0], err[1]}, "setupFailure"));
    const std::string prefix = row.message.substr(0, row.message.find("SDL error ") + 10);
    EXPECT_NE(sourceLineOf(err[1]).find("throw SDLException("), std::string::npos) << err[1];
    EXPECT_NE(sourceLineOf(err[1]).find('"' + prefix + '"'), std::string::npos) << err[1];
    EXPECT_EQ(err[2], "Error: unhandled exception: " + row.message + " [SDLException]");
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
}

const Lines afterInit = {"SDL_Quit"};
const Lines afterWindow = {"SDL_DestroyWindow window", "SDL_Quit"};
const Lines afterRenderer = {"SDL_DestroyRenderer renderer", "SDL_DestroyWindow window",
                             "SDL_Quit"};
const Lines afterTtf = {"TTF_Quit", "SDL_DestroyRenderer renderer", "SDL_DestroyWindow window",
                        "SDL_Quit"};

INSTANTIATE_TEST_SUITE_P(
    EveryStep, SetupFailureTest,
    ::testing::Values(
        SetupFailure{"Init",
                     "fail SDL_Init bogus not available",
                     "SDL_Init",
                     "\"bogus not available\"",
                     "SDL2 initialization failed, SDL error bogus not available",
                     {}},
        SetupFailure{"Window", "fail SDL_CreateWindow No available video device",
                     "SDL_CreateWindow", "\"No available video device\"",
                     "window could not be created, SDL error No available video device", afterInit},
        SetupFailure{"Renderer", "fail SDL_CreateRenderer Couldn't find matching render driver",
                     "SDL_CreateRenderer", "\"Couldn't find matching render driver\"",
                     "renderer could not be created, SDL error Couldn't find matching render "
                     "driver",
                     afterWindow},
        SetupFailure{"TtfInit", "fail TTF_Init 100% %s %n broken", "TTF_Init",
                     "\"100% %s %n broken\"",
                     "SDL_TTF initialization failed, SDL error 100% %s %n broken", afterRenderer},
        SetupFailure{"Font", "fail TTF_OpenFont Couldn't open ./assets/UbuntuMono-R.ttf",
                     "TTF_OpenFont", "\"Couldn't open ./assets/UbuntuMono-R.ttf\"",
                     "font could not be created, SDL error Couldn't open "
                     "./assets/UbuntuMono-R.ttf",
                     afterTtf},
        SetupFailure{"InitEmptyText",
                     "fail SDL_Init",
                     "SDL_Init",
                     "\"\"",
                     "SDL2 initialization failed, SDL error ",
                     {}},
        SetupFailure{"FontEmptyText", "fail TTF_OpenFont", "TTF_OpenFont", "\"\"",
                     "font could not be created, SDL error ", afterTtf},
        SetupFailure{"RendererNoText", "failnull SDL_CreateRenderer", "SDL_CreateRenderer", "NULL",
                     "renderer could not be created, SDL error ", afterWindow}),
    ByLabel{});

struct ImportFailure {
    const char* label;
    std::string sdl;
    std::string ttf;
    std::string missing;
};

void PrintTo(const ImportFailure& c, std::ostream* os) {
    *os << c.label;
}

class ImportFailureTest : public GameTest, public ::testing::WithParamInterface<ImportFailure> {};

TEST_P(ImportFailureTest, NamesTheMissingFunction) {
    const auto& row = GetParam();
    auto libs = dir_.path() / "libs";
    std::filesystem::create_directories(libs);
    std::filesystem::create_symlink(row.sdl, libs / "libSDL2.so");
    std::filesystem::create_symlink(row.ttf, libs / "libSDL2_ttf.so");
    Options options;
    options.libraryPath = libs.string();
    auto outcome = play("", options);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.err, "could not import: " + row.missing + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(calls().empty()) << logNote();
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, ImportFailureTest,
                         ::testing::Values(ImportFailure{"Sdl2", FAKESDL_SDL2_INCOMPLETE,
                                                         FAKESDL_TTF, "SDL_RenderPresent"},
                                           ImportFailure{"Sdl2Ttf", FAKESDL_SDL2,
                                                         FAKESDL_TTF_INCOMPLETE, "TTF_Quit"}),
                         ByLabel{});

const std::vector<std::string> sdlFiles = {"libSDL2.so", "libSDL2.so.0", "libSDL2-2.0.so",
                                           "libSDL2-2.0.so.0"};
const std::vector<std::string> ttfFiles = {"libSDL2_ttf.so", "libSDL2_ttf.so.0",
                                           "libSDL2_ttf-2.0.so", "libSDL2_ttf-2.0.so.0"};

struct LibraryChoice {
    const char* label;
    bool ttf; // whose four names are tried; the other library stands plain under its first
    std::size_t
        firstGood; // the names before it hold a library that needs a symbol nothing has; 4: all do
};

void PrintTo(const LibraryChoice& c, std::ostream* os) {
    *os << c.label;
}

class LibraryChoiceTest : public GameTest, public ::testing::WithParamInterface<LibraryChoice> {};

// Every name holds a library of its own, found through LD_LIBRARY_PATH before anything
// installed. The one the game keeps is the first in its order that opens with every symbol
// bound at once: a broken library is passed over at start-up, not found out in the middle of a
// match.
TEST_P(LibraryChoiceTest, KeepsTheFirstNameThatBindsCompletely) {
    const auto& row = GetParam();
    const auto& files = row.ttf ? ttfFiles : sdlFiles;
    auto libs = dir_.path() / "libs";
    std::filesystem::create_directories(libs);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const char* library =
            row.ttf ? (i < row.firstGood ? FAKESDL_TTF_UNRESOLVED : FAKESDL_TTF_ANNOUNCING)
                    : (i < row.firstGood ? FAKESDL_SDL2_UNRESOLVED : FAKESDL_SDL2_ANNOUNCING);
        std::filesystem::create_symlink(library, libs / files[i]);
    }
    std::filesystem::create_symlink(row.ttf ? FAKESDL_SDL2 : FAKESDL_TTF,
                                    libs / (row.ttf ? sdlFiles : ttfFiles).front());
    Options options;
    options.libraryPath = libs.string();
    auto outcome = play("@1 quit\n", options);
    ASSERT_FALSE(outcome.timedOut);

    Lines loaded;
    for (const auto& call : calls())
        if (call.line.starts_with("-- loaded as "))
            loaded.push_back(call.line.substr(13));
    if (row.firstGood == files.size()) {
        const Lines err = lines(outcome.err);
        ASSERT_EQ(err.size(), 2u) << outcome.err;
        EXPECT_EQ(err[0], std::string("could not load: ") + (row.ttf ? "libSDL2_ttf" : "libSDL2") +
                              "(|-2.0).so(|.0)");
        EXPECT_TRUE(isLoadFailureHint(err[1]));
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_TRUE(loaded.empty()) << logNote();
        EXPECT_TRUE(calls().empty()) << "SDL was called: " << logNote();
        return;
    }
    EXPECT_TRUE(endedCleanly(outcome));
    EXPECT_EQ(loaded, Lines{files[row.firstGood]}) << logNote();
    EXPECT_EQ(framesOf(calls()).size(), 1u) << logNote();
}

INSTANTIATE_TEST_SUITE_P(
    InOrder, LibraryChoiceTest,
    ::testing::Values(LibraryChoice{"Sdl2First", false, 0}, LibraryChoice{"Sdl2Second", false, 1},
                      LibraryChoice{"Sdl2Third", false, 2}, LibraryChoice{"Sdl2Fourth", false, 3},
                      LibraryChoice{"Sdl2None", false, 4}, LibraryChoice{"Sdl2TtfFirst", true, 0},
                      LibraryChoice{"Sdl2TtfSecond", true, 1},
                      LibraryChoice{"Sdl2TtfThird", true, 2},
                      LibraryChoice{"Sdl2TtfFourth", true, 3},
                      LibraryChoice{"Sdl2TtfNone", true, 4}),
    ByLabel{});

// The installed files that the library's four names resolve to.
std::set<std::filesystem::path> installedFiles(const std::string& stem) {
    const std::string arch = LIBRARY_ARCH;
    std::vector<std::filesystem::path> dirs = {"/usr/local/lib", "/lib", "/usr/lib", "/lib64",
                                               "/usr/lib64"};
    if (!arch.empty()) {
        dirs.push_back("/usr/local/lib/" + arch);
        dirs.push_back("/lib/" + arch);
        dirs.push_back("/usr/lib/" + arch);
    }
    std::set<std::filesystem::path> files;
    for (const auto& dir : dirs)
        for (const char* suffix : {".so", ".so.0", "-2.0.so", "-2.0.so.0"}) {
            std::error_code error;
            auto file = std::filesystem::canonical(dir / (stem + suffix), error);
            if (!error && std::filesystem::is_regular_file(file))
                files.insert(file);
        }
    return files;
}

struct LoadFailure {
    const char* label;
    std::string pattern;
    std::string hidden;        // stem of the installed library to hide
    bool fakeSdlOnLibraryPath; // whether SDL2 itself can still be bound
};

void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.label;
}

class LoadFailureTest : public GameTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, NamesTheLibraryAndGivesAHint) {
    const auto& row = GetParam();
    auto libs = dir_.path() / "libs";
    std::filesystem::create_directories(libs);
    if (row.fakeSdlOnLibraryPath)
        std::filesystem::create_symlink(FAKESDL_SDL2, libs / "libSDL2.so");

    // The installed library is hidden from this one process: /dev/null is bound over it in a
    // mount namespace of its own. A user makes it inside a user namespace of their own; root
    // needs none, and a chroot refuses one. The files come first, up to
    // "--", then the game's command.
    std::vector<std::string> wrapper = {
        "unshare",
        geteuid() == 0 ? "-m" : "-rm",
        "sh",
        "-c",
        "while [ \"$1\" != -- ]; do mount --bind /dev/null \"$1\" || exit 99; shift; done; "
        "shift; [ $# -eq 0 ] && exit 0; exec \"$@\"",
        "sh"};
    auto hidden = installedFiles(row.hidden);
    wrapper.insert(wrapper.end(), hidden.begin(), hidden.end());
    wrapper.push_back("--");
    Command probe;
    probe.argv = wrapper;
    probe.cwd = workDir_;
    auto probed = run(probe);
    if (!probed.exited || probed.exitStatus != 0)
        GTEST_SKIP() << "cannot hide a library from one process (unshare and mount --bind): "
                     << probed.err;

    Options options;
    options.libraryPath = libs.string();
    options.wrapper = wrapper;
    auto outcome = play("", options);

    ASSERT_FALSE(outcome.timedOut);
    auto err = lines(outcome.err);
    ASSERT_EQ(err.size(), 2u) << outcome.err;
    EXPECT_EQ(err[0], "could not load: " + row.pattern);
    EXPECT_TRUE(isLoadFailureHint(err[1]));
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(calls().empty()) << "SDL was called: " << logNote();
}

INSTANTIATE_TEST_SUITE_P(
    EachLibrary, LoadFailureTest,
    ::testing::Values(LoadFailure{"Sdl2", "libSDL2(|-2.0).so(|.0)", "libSDL2", false},
                      LoadFailure{"Sdl2Ttf", "libSDL2_ttf(|-2.0).so(|.0)", "libSDL2_ttf", true}),
    ByLabel{});

// With no driver chosen, SDL tries drivers whose display no one named (libwayland's default
// socket behind a dead DISPLAY), and SDL 2 ends on one that has no window when no display can
// be reached: the game names the drivers of the displays the session names, read from its
// environment, and leaves a driver the player chose alone. Under sdl2-compat, SDL 3 (in the
// process with it) keeps its own choice when both displays, or none, are named.
struct DriverChoice {
    const char* label;
    const char* chosen;  // SDL_VIDEODRIVER as the game is started with it; nullptr: unset
    const char* display; // DISPLAY, WAYLAND_DISPLAY and WAYLAND_SOCKET: nullptr, unset
    const char* waylandDisplay;
    const char* waylandSocket;
    bool sdl3;        // SDL2 is sdl2-compat
    const char* seen; // what SDL_Init finds
};

void PrintTo(const DriverChoice& c, std::ostream* os) {
    *os << c.label;
}

class DriverChoiceTest : public GameTest, public ::testing::WithParamInterface<DriverChoice> {};

TEST_P(DriverChoiceTest, NamesTheDriversOfTheNamedDisplays) {
    const auto& row = GetParam();
    Options options;
    if (row.sdl3) {
        auto libs = dir_.path() / "libs";
        std::filesystem::create_directories(libs);
        std::filesystem::create_symlink(FAKESDL_SDL2_COMPAT, libs / sdlFiles.front());
        std::filesystem::create_symlink(FAKESDL_TTF, libs / ttfFiles.front());
        options.libraryPath = libs.string();
    }
    const std::pair<const char*, const char*> variables[] = {
        {"SDL_VIDEODRIVER", row.chosen},
        {"DISPLAY", row.display},
        {"WAYLAND_DISPLAY", row.waylandDisplay},
        {"WAYLAND_SOCKET", row.waylandSocket}};
    for (const auto& [name, value] : variables) {
        if (value != nullptr)
            options.environment.set.emplace_back(name, value);
        else
            options.environment.unset.emplace_back(name);
    }
    auto outcome = play("videodriver\n@1 quit\n", options);
    EXPECT_TRUE(endedCleanly(outcome));
    const auto all = calls();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().line, std::string("-- SDL_VIDEODRIVER ") + row.seen) << logNote();
    EXPECT_EQ(framesOf(all).size(), 1u) << logNote();
}

INSTANTIATE_TEST_SUITE_P(
    ByPlayerAndGeneration, DriverChoiceTest,
    ::testing::Values(
        DriverChoice{"Unset", nullptr, ":0", "wayland-0", nullptr, false, "x11,wayland"},
        DriverChoice{"Empty", "", ":0", "wayland-0", nullptr, false, "x11,wayland"},
        DriverChoice{"X11Alone", nullptr, ":0", nullptr, nullptr, false, "x11"},
        DriverChoice{"X11AloneWaylandEmpty", nullptr, ":0", "", "", false, "x11"},
        DriverChoice{"WaylandAlone", nullptr, nullptr, "wayland-0", nullptr, false, "wayland"},
        DriverChoice{"WaylandSocketAlone", nullptr, "", nullptr, "5", false, "wayland"},
        DriverChoice{"NoneNamed", nullptr, nullptr, nullptr, nullptr, false, "x11,wayland"},
        DriverChoice{"ConsoleChosen", "kmsdrm", ":0", nullptr, nullptr, false, "kmsdrm"},
        DriverChoice{"OffscreenChosen", "offscreen", ":0", "wayland-0", nullptr, false,
                     "offscreen"},
        DriverChoice{"ListChosen", "wayland,x11", ":0", nullptr, nullptr, false, "wayland,x11"},
        DriverChoice{"UnsetUnderSdl3", nullptr, ":0", "wayland-0", nullptr, true, "unset"},
        DriverChoice{"X11AloneUnderSdl3", nullptr, ":0", nullptr, nullptr, true, "x11"},
        DriverChoice{"WaylandAloneUnderSdl3", nullptr, nullptr, "wayland-0", nullptr, true,
                     "wayland"},
        DriverChoice{"NoneNamedUnderSdl3", nullptr, nullptr, nullptr, nullptr, true, "unset"},
        DriverChoice{"ConsoleChosenUnderSdl3", "kmsdrm", ":0", nullptr, nullptr, true, "kmsdrm"}),
    ByLabel{});

// The names are looked up in one fixed order, so that a library lacking several names is
// always reported by the same one: the first of them.
TEST_F(StartupTest, LooksUpEachFunctionOnceInOrder) {
#ifdef RALLO_SANITIZE
    GTEST_SKIP() << "the sanitizer's runtime must come first among the preloaded libraries";
#endif
    Options options;
    options.preload = FAKESDL_LOOKUPS;
    auto outcome = play("@1 quit\n", options);
    EXPECT_TRUE(endedCleanly(outcome));
    Lines lookups;
    for (const auto& call : calls())
        if (call.line.starts_with("-- dlsym SDL_") || call.line.starts_with("-- dlsym TTF_"))
            lookups.push_back(call.line.substr(9));
    EXPECT_TRUE(sameCalls(lookups, Lines{"SDL_Init",
                                         "SDL_GetError",
                                         "SDL_CreateWindow",
                                         "SDL_CreateRenderer",
                                         "SDL_GetPerformanceCounter",
                                         "SDL_GetPerformanceFrequency",
                                         "SDL_PollEvent",
                                         "SDL_SetRenderDrawColor",
                                         "SDL_RenderClear",
                                         "SDL_RenderFillRect",
                                         "SDL_CreateTextureFromSurface",
                                         "SDL_FreeSurface",
                                         "SDL_RenderCopy",
                                         "SDL_DestroyTexture",
                                         "SDL_RenderPresent",
                                         "SDL_DestroyRenderer",
                                         "SDL_DestroyWindow",
                                         "SDL_Quit",
                                         "TTF_Init",
                                         "TTF_OpenFont",
                                         "TTF_RenderText_Solid",
                                         "TTF_Quit"}))
        << logNote();
}

using OutOfMemoryTest = GameTest;

TEST_F(OutOfMemoryTest, ReportsAndExitsWithStatusOne) {
#ifdef RALLO_SANITIZE
    // The sanitizer's allocator owns malloc; a preloaded malloc of our own cannot stand in.
    GTEST_SKIP() << "out of memory is simulated with a preloaded malloc, which ASan replaces";
#endif
    Options options;
    options.preload = FAKESDL_OOM;
    // From the font on, every allocation fails: the first is the game record.
    auto outcome = play("oom TTF_OpenFont\n@1 quit\n", options);
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_NE(logText().find("-- malloc fails from here on"), std::string::npos) << logNote();
    EXPECT_EQ(outcome.err, "out of memory\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
}

// Started with some of stdin, stdout and stderr closed, as a session without a terminal may
// start it. What the game opens would take a closed number: the stand-in's log (opened as the
// library loads) and its display connection, as the real SDL's X connection and the font do. A
// report during the match must reach stderr when that is open and go nowhere when it is closed,
// never into the connection or the log.
struct ClosedDescriptors {
    std::string label;
    std::string closing; // the shell redirections that close them
    bool stderrOpen;
};

void PrintTo(const ClosedDescriptors& c, std::ostream* os) {
    *os << c.label;
}

class ClosedDescriptorsTest : public GameTest,
                              public ::testing::WithParamInterface<ClosedDescriptors> {};

TEST_P(ClosedDescriptorsTest, ReportGoesToStderrOrNowhere) {
    const auto& row = GetParam();
    Options options;
    options.wrapper = {"sh", "-c", "exec " + row.closing + " \"$@\"", "sh"};
    auto outcome = play("@1 raise SDL_RenderPresent SIGINT\n", options);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.signaled) << outcome.describe();
    EXPECT_EQ(outcome.signal, SIGINT);

    for (const auto* file : {"log", "display"}) {
        auto text = support::readFile(dir_.path() / file);
        EXPECT_EQ(text.find("Traceback"), std::string::npos) << file << ":\n" << text;
        EXPECT_EQ(text.find("SIGINT:"), std::string::npos) << file << ":\n" << text;
    }
    EXPECT_NE(logText().find("-- raise 2 in SDL_RenderPresent"), std::string::npos) << logNote();
    auto err = lines(gameStderr(outcome));
    if (row.stderrOpen) {
        ASSERT_GE(err.size(), 3u) << outcome.err;
        EXPECT_EQ(err.front(), "Traceback (most recent call last)");
        EXPECT_TRUE(isTraceLine(err[1], "src/parvolo.cpp", "parvolo"));
        EXPECT_EQ(err.back(), "SIGINT: Interrupted by Ctrl-C.");
    } else {
        EXPECT_TRUE(err.empty()) << outcome.err;
    }
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptorsTest,
                         ::testing::Values(ClosedDescriptors{"Stdin", "0<&-", true},
                                           ClosedDescriptors{"Stdout", "1>&-", true},
                                           ClosedDescriptors{"StdinAndStdout", "0<&- 1>&-", true},
                                           ClosedDescriptors{"Stderr", "2>&-", false},
                                           ClosedDescriptors{"StdoutAndStderr", "1>&- 2>&-", false},
                                           ClosedDescriptors{"All", "0<&- 1>&- 2>&-", false}),
                         ByLabel{});

} // namespace
} // namespace process
