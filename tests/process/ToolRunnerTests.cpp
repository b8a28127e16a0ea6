/*
 * Exercises the tool runner against a TempMac. Each test installs a fake tool at /usr/bin/tool
 * inside the simulated Mac and runs it through runTool, runToolCapturing or runToolWithLimits.
 * runToolCapturing keeps the status, output and errors even for a failing exit, and runTool
 * returns nothing for a failing exit. runToolWithLimits returns a ToolRun whose end field says how
 * the run finished. Two parameterised suites spoil or relocate the tool's files and folders to pin
 * down what isTrustedExecutable accepts, and check that a refused tool is never started. The
 * helpers read /proc, so the tests rely on Linux.
 */
#include "process/ToolRunner.h"

#include "process/FakeTools.h"
#include "support/TempMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorvane;
using quorvane::testing::installScript;
using quorvane::testing::installTool;
using quorvane::testing::TempMac;
using ::testing::HasSubstr;

namespace {

// Mac path of the tool every test installs; TempMac::host maps it into the temporary folder when a
// test touches the file directly.
constexpr const char* tool = "/usr/bin/tool";

// Counts this process's open descriptors by listing /proc/self/fd. The iterator holds one
// descriptor of its own while listing, so both counts compared in the leak test include it
// equally.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// True when `pid` is gone (or only a zombie waiting for init).
bool processGone(const std::string& pid) {
    // Polls up to 100 times at 20 ms, so a process still alive after about two seconds counts as
    // not gone.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text;
        // No stat file to read means the pid no longer exists.
        if (!std::getline(stat, text))
            return true;
        // The stat line reads "pid (name) S ...", and the name may itself hold spaces or ')', so
        // the state letter is found two characters past the last ')'.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Wall time of `work` in seconds, taken on the steady clock so that a clock change cannot make it
// jump.
double secondsTaken(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Spaces, a command substitution, a glob, an empty string, quotes and non-ASCII text must each
// come back unchanged on its own bracketed line, which a shell would have split or expanded. The
// last output line is what the fake tool reports about its standard input.
TEST(ToolRunner, PassesArgumentsVerbatimWithoutAShell) {
    TempMac mac;
    installTool(mac, tool, "args");
    const auto result = runToolCapturing(
        mac.mac(), tool, {"a b", "$(touch /tmp/x)", "*", "", "\"quoted\"", "é😀"}, 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output,
              "[a b]\n[$(touch /tmp/x)]\n[*]\n[]\n[\"quoted\"]\n[é😀]\nstdin: none\n");
    // Standard error is captured apart from standard output.
    EXPECT_EQ(result->errors, "to stderr\n");
}

// A status of 1 still hands its output to runToolCapturing, while runTool returns nothing for the
// same run.
TEST(ToolRunner, FailingExitKeepsItsOutputForTheCapturingRunOnly) {
    TempMac mac;
    installTool(mac, tool, "exit-with-output");
    const auto result = runToolCapturing(mac.mac(), tool, {}, 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->output, "valid output\n");
    EXPECT_FALSE(runTool(mac.mac(), tool, {}, 5));
}

TEST(ToolRunner, RunToolGivesTheOutputOfASuccessfulRun) {
    TempMac mac;
    installTool(mac, tool, "args");
    EXPECT_EQ(runTool(mac.mac(), tool, {"x"}, 5), "[x]\nstdin: none\n");
}

// The cap is inclusive. 1000 bytes under a 1000-byte cap is a plain exit without outputCapped,
// while 1001 bytes sets outputCapped, keeps exactly the first 1000, and still counts as finished.
TEST(ToolRunner, KeepsOutputOfExactlyTheCapAndStopsAToolThatWritesMore) {
    TempMac mac;
    installTool(mac, tool, "bytes");
    ToolLimits limits;
    limits.outputCap = 1000;
    const ToolRun exact = runToolWithLimits(mac.mac(), tool, {"1000"}, 5, limits);
    EXPECT_EQ(exact.end, ToolEnd::exited);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.output.size(), 1000u);
    EXPECT_FALSE(exact.outputCapped);

    const ToolRun over = runToolWithLimits(mac.mac(), tool, {"1001"}, 5, limits);
    EXPECT_TRUE(over.outputCapped);
    EXPECT_EQ(over.output.size(), 1000u);
    EXPECT_TRUE(over.finished());
}

// Runs under the default cap, toolOutputCap. A tool that never stops writing is ended there, and
// the capturing run reports a non-zero status with exactly toolOutputCap bytes kept.
TEST(ToolRunner, StopsAFloodingToolAtTheOutputCapWithAFailingStatus) {
    TempMac mac;
    installTool(mac, tool, "flood");
    const auto result = runToolCapturing(mac.mac(), tool, {}, 30);
    ASSERT_TRUE(result);
    EXPECT_NE(result->status, 0);
    EXPECT_EQ(result->output.size(), toolOutputCap);
    EXPECT_FALSE(runTool(mac.mac(), tool, {}, 30));
}

// 3000000 bytes sent to standard error are cut to toolErrorCap. Unlike the output cap, this does
// not stop the tool, so it exits 0 and its closing "done" line still arrives.
TEST(ToolRunner, CutsStandardErrorShortButLetsTheToolFinish) {
    TempMac mac;
    installTool(mac, tool, "bytes");
    const auto result = runToolCapturing(mac.mac(), tool, {"3000000", "err"}, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, "done\n");
    EXPECT_EQ(result->errors.size(), toolErrorCap);
}

// With a sink set, output goes to the sink instead of run.output, and the cap bounds what the sink
// receives. 250000 bytes under a 300000 cap all arrive, while 400000 bytes deliver exactly 300000
// and set outputCapped.
TEST(ToolRunner, HandsOutputToASinkWithinTheCap) {
    TempMac mac;
    installTool(mac, tool, "bytes");
    std::size_t received = 0;
    ToolLimits limits;
    limits.outputCap = 300000;
    limits.outputSink = [&](std::string_view chunk) { received += chunk.size(); };
    const ToolRun run = runToolWithLimits(mac.mac(), tool, {"250000"}, 5, limits);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(received, 250000u);
    EXPECT_TRUE(run.output.empty());

    received = 0;
    const ToolRun over = runToolWithLimits(mac.mac(), tool, {"400000"}, 5, limits);
    EXPECT_TRUE(over.outputCapped);
    EXPECT_EQ(received, 300000u);
}

// The hanging fake tool prints a helper's pid as its first line. After the 0.5 s time-out that
// helper must be gone as well, so the runner is expected to end what the tool started, not only
// the tool.
TEST(ToolRunner, TimesOutKillingTheToolAndWhatItStarted) {
    TempMac mac;
    installTool(mac, tool, "hang");
    ToolRun run;
    const double taken = secondsTaken([&] { run = runToolWithLimits(mac.mac(), tool, {}, 0.5); });
    EXPECT_EQ(run.end, ToolEnd::timedOut);
    EXPECT_LT(taken, 5.0); // the time-out plus a poll, with room for a slow machine
    // The first output line is the helper's pid handed to processGone.
    std::string helper = run.output.substr(0, run.output.find('\n'));
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(processGone(helper)) << helper;
    // A capturing run that times out yields no result at all.
    EXPECT_FALSE(runToolCapturing(mac.mac(), tool, {}, 0.2));
}

// Both output pipes are closed while the tool keeps running, so the time-out must fire without
// relying on reads from the tool.
TEST(ToolRunner, TimesOutAToolThatClosedItsOutputButKeepsRunning) {
    TempMac mac;
    installTool(mac, tool, "hang-silently");
    ToolRun run;
    const double taken = secondsTaken([&] { run = runToolWithLimits(mac.mac(), tool, {}, 0.3); });
    EXPECT_EQ(run.end, ToolEnd::timedOut);
    EXPECT_LT(taken, 5.0);
}

// A helper still holding the tool's output must not keep the runner waiting for the 30 s time-out.
// The run ends as a normal exit well under 10 s, and the helper is gone afterwards.
TEST(ToolRunner, ReturnsWhenTheToolExitsEvenIfAHelperHoldsItsOutput) {
    TempMac mac;
    installTool(mac, tool, "leave-helper");
    ToolRun run;
    const double taken = secondsTaken([&] { run = runToolWithLimits(mac.mac(), tool, {}, 30); });
    EXPECT_EQ(run.end, ToolEnd::exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(taken, 10.0);
    const std::string helper = run.output.substr(0, run.output.find('\n'));
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(processGone(helper)) << helper;
}

// The tool may inherit only descriptors 0 to 2, and the runs here must close every descriptor they
// opened in this process.
TEST(ToolRunner, ToolSeesOnlyItsStandardDescriptorsAndNoneLeakHere) {
    TempMac mac;
    installTool(mac, tool, "open-fds");
    const std::size_t before = openDescriptors();
    const auto result = runTool(mac.mac(), tool, {}, 5);
    ASSERT_TRUE(result);
    // ls lists 0, 1, 2, the tool's folder that the script was started through, and the
    // descriptor it reads /proc/self/fd through.
    EXPECT_EQ(*result, "0\n1\n2\n3\n4\n");
    // A timed-out run and a capped run follow with their results ignored; only the descriptor
    // count after them matters.
    installTool(mac, tool, "hang");
    runToolCapturing(mac.mac(), tool, {}, 0.1);
    installTool(mac, tool, "flood");
    runToolCapturing(mac.mac(), tool, {}, 10);
    EXPECT_EQ(openDescriptors(), before);
}

// A file the kernel cannot start must end as launchFailed rather than being handed to a shell.
TEST(ToolRunner, NeverRunsAFileWithoutAnInterpreterThroughAShell) {
    TempMac mac;
    installTool(mac, tool, "no-interpreter");
    const ToolRun run = runToolWithLimits(mac.mac(), tool, {}, 5);
    EXPECT_EQ(run.end, ToolEnd::launchFailed);
    EXPECT_FALSE(runToolCapturing(mac.mac(), tool, {}, 5));
}

// A zero, negative or NaN time-out reports timedOut without starting the script. Had the script
// run, it would leave tool.ran beside itself.
TEST(ToolRunner, ZeroTimeoutLaunchesNothing) {
    TempMac mac;
    installScript(mac, tool, "#!/bin/sh\ntouch \"$0.ran\"\n");
    for (double timeout : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(runToolWithLimits(mac.mac(), tool, {}, timeout).end, ToolEnd::timedOut);
    EXPECT_FALSE(std::filesystem::exists(mac.host("/usr/bin/tool.ran")));
}

// Each row spoils one property of an otherwise fine tool; the tool would leave a marker if run.
struct Untrusted {
    // Becomes the suffix of the generated test name.
    const char* name;
    std::function<void(const TempMac&)> spoil;
};

class TrustCheck : public ::testing::TestWithParam<Untrusted> {};

// First confirms the fresh install is trusted, so each refusal is owed to the spoil alone. A
// refused run must return within a second, and no marker may appear.
TEST_P(TrustCheck, RefusesWithoutLaunching) {
    TempMac mac;
    const std::string marker = mac.host("/ran").string();
    installScript(mac, tool, "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_TRUE(isTrustedExecutable(mac.mac(), tool));
    GetParam().spoil(mac);
    // GTEST_SKIP inside the spoil lambda returns only from the lambda, so the test checks
    // IsSkipped itself before going on.
    if (IsSkipped())
        return;
    EXPECT_FALSE(isTrustedExecutable(mac.mac(), tool));
    ToolRun run;
    const double taken = secondsTaken([&] { run = runToolWithLimits(mac.mac(), tool, {}, 5); });
    EXPECT_EQ(run.end, ToolEnd::refused);
    EXPECT_LT(taken, 1.0);
    EXPECT_FALSE(runToolCapturing(mac.mac(), tool, {}, 5));
    EXPECT_FALSE(runTool(mac.mac(), tool, {}, 5));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

namespace {
// Sets mode bits on a host path with no Mac mapping, so callers pass TempMac::host results.
void chmodHost(const std::filesystem::path& path, mode_t mode) {
    ::chmod(path.c_str(), mode);
}
} // namespace

// Each row names one test. Mode 0775 adds group write, 0757 adds world write, 0644 drops execute,
// and 01777 is world-writable with the sticky bit.
INSTANTIATE_TEST_SUITE_P(
    ToolRunner, TrustCheck,
    ::testing::Values(
        Untrusted{"GroupWritable", [](const TempMac& m) { chmodHost(m.host(tool), 0775); }},
        Untrusted{"WorldWritable", [](const TempMac& m) { chmodHost(m.host(tool), 0757); }},
        Untrusted{"NotExecutable", [](const TempMac& m) { chmodHost(m.host(tool), 0644); }},
        Untrusted{"InWritableFolder",
                  [](const TempMac& m) { chmodHost(m.host("/usr/bin"), 0777); }},
        Untrusted{"InGroupWritableFolder",
                  [](const TempMac& m) { chmodHost(m.host("/usr/bin"), 0775); }},
        Untrusted{"OwnedBySomeoneElse",
                  [](const TempMac& m) {
                      // Giving a file to uid 4321 needs root, so this row is skipped for other
                      // users.
                      if (::geteuid() != 0)
                          GTEST_SKIP() << "only root can give a file away";
                      ASSERT_EQ(::chown(m.host(tool).c_str(), 4321, 4321), 0);
                  }},
        Untrusted{"SymbolicLinkToAFineTool",
                  [](const TempMac& m) {
                      // The tool becomes a relative link to a real file beside it; TempMac::link
                      // stores the target as given.
                      std::filesystem::rename(m.host(tool), m.host("/usr/bin/real"));
                      m.link("real", tool);
                  }},
        Untrusted{"FolderIsASymbolicLink",
                  [](const TempMac& m) {
                      // The tool's folder becomes a relative link to the real folder, so only a
                      // folder on the path is a link.
                      std::filesystem::rename(m.host("/usr/bin"), m.host("/usr/real-bin"));
                      m.link("real-bin", "/usr/bin");
                  }},
        Untrusted{"InWritableFolderAboveTheTool",
                  [](const TempMac& m) { chmodHost(m.host("/usr"), 0777); }},
        Untrusted{"InGroupWritableMacRoot", [](const TempMac& m) { chmodHost(m.host("/"), 0775); }},
        Untrusted{"InStickyWritableFolderOfItsOwn",
                  [](const TempMac& m) { chmodHost(m.host("/usr/bin"), 01777); }},
        Untrusted{"InFolderAboveOwnedBySomeoneElse",
                  [](const TempMac& m) {
                      if (::geteuid() != 0)
                          GTEST_SKIP() << "only root can give a folder away";
                      ASSERT_EQ(::chown(m.host("/usr").c_str(), 4321, 4321), 0);
                  }},
        Untrusted{"InStickyWritableFolderAboveOwnedBySomeoneElse",
                  [](const TempMac& m) {
                      if (::geteuid() != 0)
                          GTEST_SKIP() << "only root can give a folder away";
                      // Paired with InStickyRootFolderAboveTheTool in TrustedTools. The same
                      // sticky 01777 folder is trusted when root owns it and refused here once uid
                      // 4321 owns it.
                      chmodHost(m.host("/usr"), 01777);
                      ASSERT_EQ(::chown(m.host("/usr").c_str(), 4321, 4321), 0);
                  }},
        Untrusted{"FolderAboveIsASymbolicLink",
                  [](const TempMac& m) {
                      std::filesystem::rename(m.host("/usr"), m.host("/real-usr"));
                      m.link("real-usr", "/usr");
                  }},
        Untrusted{"Missing", [](const TempMac& m) { std::filesystem::remove(m.host(tool)); }},
        Untrusted{"AFolder",
                  [](const TempMac& m) {
                      // A directory at the tool's path must be refused just as a missing file is.
                      std::filesystem::remove(m.host(tool));
                      m.mkdir(tool);
                  }}),
    [](const ::testing::TestParamInfo<Untrusted>& info) { return info.param.name; });

// What the trust check lets through, and that each is started and finds its files beside it.
struct Trusted {
    const char* name;
    std::function<void(TempMac&, Machine&)> prepare; // may move the tool or point the Mac elsewhere
    // Exact standard output the started tool must produce.
    std::string expected;
};

class TrustedTools : public ::testing::TestWithParam<Trusted> {};

// The script prints ../share/said relative to its own folder, so it succeeds only if it is started
// with a path to its real folder inside the Mac.
TEST_P(TrustedTools, AreStartedAndSeeTheirFolder) {
    TempMac mac;
    installScript(mac, tool, "#!/bin/sh\ncat \"$(dirname \"$0\")/../share/said\"\n");
    mac.write("/usr/share/said", "hello\n");
    // A copy of the Mac's Machine, so a row can change its root without touching the TempMac.
    Machine watched = mac.mac();
    GetParam().prepare(mac, watched);
    EXPECT_TRUE(isTrustedExecutable(watched, tool));
    const auto result = runToolCapturing(watched, tool, {"a", "b"}, 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ToolRunner, TrustedTools,
    ::testing::Values(Trusted{"Script", [](TempMac&, Machine&) {}, "hello\n"},
                      // Root's sticky folders above the tool, as /tmp is.
                      Trusted{"InStickyRootFolderAboveTheTool",
                              [](TempMac& m, Machine&) { chmodHost(m.host("/usr"), 01777); },
                              "hello\n"},
                      // The Mac's root itself may be reached through a link (a Mac's /tmp is one).
                      Trusted{"MacRootThroughALink",
                              [](TempMac& m, Machine& watched) {
                                  // The link sits inside the Mac's root and points back at it;
                                  // watched then reaches the same files through the link.
                                  const auto link = m.host("/") / "root-link";
                                  std::filesystem::create_symlink(m.host("/"), link);
                                  watched.root = link.string();
                              },
                              "hello\n"},
                      // A program (not a script) is started through its descriptor.
                      Trusted{"Program",
                              [](TempMac& m, Machine&) {
                                  // /bin/echo replaces the script, so the expected output is the
                                  // two arguments joined by a space rather than the shared file.
                                  std::filesystem::copy_file(
                                      "/bin/echo", m.host(tool),
                                      std::filesystem::copy_options::overwrite_existing);
                                  chmodHost(m.host(tool), 0755);
                              },
                              "a b\n"}),
    [](const ::testing::TestParamInfo<Trusted>& info) { return info.param.name; });

// A path with ".." is refused by both the check and the capturing run, even though it names the
// same file.
TEST(ToolRunner, RefusesAToolPathThatClimbsOutOfTheMac) {
    TempMac mac;
    installScript(mac, tool, "#!/bin/sh\necho ran\n");
    EXPECT_FALSE(isTrustedExecutable(mac.mac(), "/usr/../usr/bin/tool"));
    EXPECT_FALSE(runToolCapturing(mac.mac(), "/usr/../usr/bin/tool", {}, 5));
}
