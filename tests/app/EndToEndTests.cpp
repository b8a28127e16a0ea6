// Runs the built executable against small simulated Macs and compares what it prints.

#include "RunProgram.h"
#include "timemachine/StatusText.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unicode/calendar.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvane;
using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// Unix seconds of a wall-clock time `daysAgo` days before today, in this process's time zone.
double localNoon(int daysAgo) {
    // ICU's default calendar works in this process's time zone, and setting the clock fields
    // before `add` keeps the result at noon on the target day. `add` on UCAL_DATE carries across
    // month and year ends, so with daysAgo 2 on 1 March it lands on the last-but-one day of
    // February. Noon is twelve hours from either midnight, so a one-hour clock change can't move
    // the result onto a neighbouring date.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    calendar->setTime(icu::Calendar::getNow(), status);
    calendar->set(UCAL_HOUR_OF_DAY, 12);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    calendar->add(UCAL_DATE, -daysAgo, status);
    // `getTime` returns milliseconds since 1970, so dividing by 1000 gives the Unix seconds that
    // `dateFromUnix` and the plist writer take.
    return calendar->getTime(status) / 1000.0;
}

// A Mac whose one local disk last completed a backup two days ago at noon.
void writeHealthyMac(const fs::path& root, double completed) {
    // Builds a settings tree with one destination whose SnapshotDates array holds a single entry,
    // the `completed` time.
    plist_t disk = plist_new_dict();
    plist_dict_set_item(disk, "DestinationID", plist_new_string("D1"));
    plist_dict_set_item(disk, "LastKnownVolumeName", plist_new_string("Ann's Disk"));
    plist_t dates = plist_new_array();
    // Plist dates count seconds from a reference date rather than from 1970, so subtracting
    // `referenceDateOffset` converts Unix seconds. The cast drops fractions, which loses nothing
    // for localNoon's whole-second values.
    plist_array_append_item(
        dates, plist_new_date(static_cast<int32_t>(completed - referenceDateOffset), 0));
    plist_dict_set_item(disk, "SnapshotDates", dates);
    plist_t destinations = plist_new_array();
    plist_array_append_item(destinations, disk);
    plist_t settings = plist_new_dict();
    plist_dict_set_item(settings, "Destinations", destinations);
    plist_dict_set_item(settings, "AutoBackup", plist_new_bool(1));
    char* bytes = nullptr;
    uint32_t length = 0;
    // The settings are written as a binary plist. `bytes` is allocated by libplist and must be
    // released with `plist_to_bin_free`, not `delete`.
    plist_to_bin(settings, &bytes, &length);
    fs::create_directories(root / "Library/Preferences");
    // Binary mode writes the bytes exactly as produced.
    std::ofstream(root / "Library/Preferences/com.apple.TimeMachine.plist", std::ios::binary)
        .write(bytes, length);
    plist_to_bin_free(bytes);
    // Freeing the root dict also frees the disk, dates and destinations nodes, since each was
    // handed over when it was added to its parent.
    plist_free(settings);
}

const fs::path fixtures = QUORVANE_FIXTURES;

// The recovery answer's first line when no backup exists anywhere.
const std::string nothingToRestore =
    "If this Mac stopped working now, there's no completed backup to get your files back from.\n";
// The not-set-up printout is the shared headline plus one line. Several tests below expect it byte
// for byte from an empty root.
const std::string notSetUpText = nothingToRestore + "Time Machine isn't set up on this Mac\n";

} // namespace

// An empty root and a root holding unreadable settings both exit 0. Both print only the headline
// and its reason, with no per-disk lines.
TEST(PrintStatusEndToEnd, NotSetUpAndUnreadableShowOnlyTheHeadline) {
    Scratch empty("e2e-not-set-up");
    const ProcessResult notSetUp = printStatus(empty.path);
    EXPECT_EQ(notSetUp.status, 0);
    EXPECT_EQ(notSetUp.out, notSetUpText);
    EXPECT_EQ(notSetUp.err, "");

    const ProcessResult unreadable = printStatus(fixtures / "timemachine-settings/garbage");
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_EQ(unreadable.out, nothingToRestore +
                                  "Couldn't read Time Machine's settings.\n"
                                  "Nothing was changed. Quorvane Ombrel will try again.\n");
}

// The expected date text comes from the same `shortDate` and `currentDate` the program uses, so
// the test follows whatever format those produce. The completion is two days back, which is why
// the disk appears as "late" at amber level.
TEST(PrintStatusEndToEnd, HealthyMacShowsTheLastBackupPerDisk) {
    Scratch mac("e2e-healthy");
    const double completed = localNoon(2);
    writeHealthyMac(mac.path, completed);
    const ProcessResult result = printStatus(mac.path);
    EXPECT_EQ(result.status, 0);
    const std::string when = shortDate(dateFromUnix(completed), currentDate());
    EXPECT_EQ(result.out, "If this Mac stopped working now, you could get your files back as they "
                          "were on " +
                              when +
                              " (2 days ago), from Ann's Disk.\n"
                              "Last completed backup: 2 days ago\n" +
                              when +
                              " to Ann's Disk\n"
                              "Ann's Disk: Last completed 2 days ago.\n"
                              "[amber] Backups to Ann's Disk are late \u2014 Last completed 2 days "
                              "ago.\n");
    EXPECT_EQ(result.err, "");
}

// The sample Mac is built by a separate helper executable from the example folder. ASSERT stops
// the test if that fails, since every later check would then fail for an unrelated reason.
TEST(PrintStatusEndToEnd, SampleMacNamesTheShareFromTmutil) {
    Scratch sample("e2e-sample-mac");
    const fs::path mac = sample.path / "mac";
    const ProcessResult made =
        run(QUORVANE_MAKE_SAMPLE_MAC,
            {std::string(QUORVANE_SOURCE_DIR) + "/examples/sample-mac", mac.string()}, {});
    ASSERT_EQ(made.status, 0) << made.err;
    const ProcessResult result = printStatus(mac);
    EXPECT_EQ(result.status, 0);
    const std::string out = result.out;
    EXPECT_TRUE(out.starts_with("If this Mac stopped working now, you could get your files back"))
        << out;
    // Only fragments are checked because the sample's exact dates depend on when it was made. The
    // name's curly apostrophe must come through unchanged.
    EXPECT_NE(out.find("\nLast completed backup: yesterday\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" to Ann\u2019s Backup\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nAnn\u2019s Backup: Last completed yesterday.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nLiving-room NAS (network): Last completed 3 days ago. 3 attempts since "
                       "then didn't finish.\n"),
              std::string::npos)
        << out;
    // No blank lines may appear anywhere in the printout, and it must end with a newline.
    EXPECT_EQ(out.find("\n\n"), std::string::npos);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
}

TEST(PrintStatusEndToEnd, OutputGoesOnlyIntoTemporaryFolders) {
    Scratch empty("e2e-output-path");
    const std::string expected = notSetUpText;

    // The process id keeps concurrent runs from writing the same file.
    const fs::path inTmp = "/tmp/quorvane-e2e-" + std::to_string(::getpid()) + ".txt";
    // When a path is given, the printout goes only to the file: stdout and stderr stay empty.
    const ProcessResult written = printStatus(empty.path, {"--print-status", inTmp.string()});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(slurp(inTmp), expected);
    fs::remove(inTmp);

    // The temporary folder named by TMPDIR counts too.
    const fs::path inTmpdir = empty.path / "status.txt";
    // Setting TMPDIR to the scratch folder makes that folder an accepted destination even if it is
    // not under /tmp.
    const ProcessResult viaTmpdir = printStatus(empty.path, {"--print-status", inTmpdir.string()},
                                                {"TMPDIR=" + empty.path.string()});
    EXPECT_EQ(viaTmpdir.out, "");
    EXPECT_EQ(slurp(inTmpdir), expected);

    // Climbing out of /tmp is judged on the standardised path.
    const std::string escaped = "quorvane-e2e-escaped-" + std::to_string(::getpid());
    // "/tmp/../name" begins with /tmp as text but normalises to "/name". The run is refused with a
    // message on stderr, yet still exits 0, and no file appears at the root.
    const ProcessResult refused = printStatus(empty.path, {"--print-status", "/tmp/../" + escaped});
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "--print-status writes only inside a temporary folder.\n");
    EXPECT_FALSE(fs::exists("/" + escaped));
}

TEST(PrintStatusEndToEnd, LinksInsideTmpDoNotLeadTheFileElsewhere) {
    Scratch empty("e2e-links");
    // Outside every temporary folder the printout accepts (the build folder itself may be in /tmp).
    const fs::path outside = "/var/tmp/quorvane-e2e-outside-" + std::to_string(::getpid());
    // A link in /tmp points to a folder under /var/tmp, so the path passes the text check while
    // its real location is outside.
    fs::create_directories(outside);
    const fs::path link = "/tmp/quorvane-e2e-link-" + std::to_string(::getpid());
    // Clears a link left by an earlier run with the same pid, since `create_directory_symlink`
    // fails if the name exists.
    fs::remove(link);
    fs::create_directory_symlink(outside, link);
    // The path is inside /tmp, so there is no refusal; its folder is a link, so no file either.
    const ProcessResult viaFolderLink =
        printStatus(empty.path, {"--print-status", (link / "x.txt").string()});
    // This case is silent: no message, no printout, and nothing written into the link's target.
    EXPECT_EQ(viaFolderLink.err, "");
    EXPECT_EQ(viaFolderLink.out, "");
    EXPECT_FALSE(fs::exists(outside / "x.txt"));

    // A link at the file's own place is replaced, not written through.
    const fs::path victim = outside / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    const fs::path fileLink = "/tmp/quorvane-e2e-file-link-" + std::to_string(::getpid());
    fs::remove(fileLink);
    // The file's own name is a link to a file outside /tmp. Afterwards the target keeps its text
    // and the name holds a regular file with the printout.
    fs::create_symlink(victim, fileLink);
    const ProcessResult viaFileLink =
        printStatus(empty.path, {"--print-status", fileLink.string()});
    EXPECT_EQ(viaFileLink.err, "");
    EXPECT_EQ(slurp(victim), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(fileLink));
    EXPECT_EQ(slurp(fileLink), notSetUpText);

    fs::remove(fileLink);
    fs::remove(link);
    fs::remove_all(outside);
}

TEST(PrintStatusEndToEnd, FolderSwappedForALinkWhileReadingDoesNotMoveTheFile) {
    const std::string pid = std::to_string(::getpid());
    const fs::path outside = "/var/tmp/quorvane-e2e-swap-outside-" + pid;
    const fs::path landing = "/tmp/quorvane-e2e-swap-" + pid;
    const fs::path moved = landing.string() + ".moved";
    // Leftovers from an earlier run with the same pid are cleared first.
    for (const fs::path& p : {outside, landing, moved})
        fs::remove_all(p);
    fs::create_directories(outside);
    fs::create_directories(landing);

    // The Mac's tmutil runs after the path was judged and before the file is written: it moves
    // the landing folder away and puts a link to a folder outside /tmp in its place.
    Scratch mac("e2e-swap");
    writeHealthyMac(mac.path, localNoon(2));
    const fs::path tmutil = mac.path / "usr/bin/tmutil";
    fs::create_directories(tmutil.parent_path());
    const std::string from = "'" + landing.string() + "'";
    // The script moves the landing folder only when it is not already a link, so any later runs of
    // tmutil change nothing.
    std::ofstream(tmutil) << "#!/bin/sh\n[ -L " << from << " ] || { mv " << from << " '"
                          << moved.string() << "' && ln -s '" << outside.string() << "' " << from
                          << "; }\n";
    // The fake tool and the folders leading to it must be executable and searchable for the
    // program to run it.
    for (const fs::path& p : {mac.path / "usr", mac.path / "usr/bin", tmutil})
        fs::permissions(p, fs::perms(0755));

    const ProcessResult run =
        printStatus(mac.path, {"--print-status", (landing / "status.txt").string()});
    EXPECT_EQ(run.err, "");
    // If the swap never happened, the remaining checks would pass without testing anything, so the
    // test stops here.
    ASSERT_TRUE(fs::is_symlink(landing)) << "the fake tmutil did not run";
    EXPECT_FALSE(fs::exists(outside / "status.txt"));
    // The file ends up in the moved original folder, which shows the write followed the folder as
    // it was before the swap, not the link now standing at its path.
    EXPECT_NE(slurp(moved / "status.txt").find("Ann's Disk"), std::string::npos);

    for (const fs::path& p : {outside, landing, moved})
        fs::remove_all(p);
}

// Inside /tmp by its text, but with a folder that cannot be opened: no file and no refusal.
TEST(PrintStatusEndToEnd, UnopenableFolderInsideTmpIsASilentFailure) {
    Scratch empty("e2e-unopenable");
    const fs::path base = "/tmp/quorvane-e2e-unopenable-" + std::to_string(::getpid());
    fs::remove_all(base);
    fs::create_directories(base);
    // A link pointing at itself fails with a loop error whenever a path runs through it.
    fs::create_symlink(base / "loop", base / "loop");
    fs::create_directories(base / "locked");
    fs::permissions(base / "locked", fs::perms::none);
    struct Case {
        const char* name;
        fs::path path;
    };
    const Case cases[] = {
        {"missing folder", base / "missing/status.txt"},
        {"link loop", base / "loop/status.txt"},
        {"folder of mode 000", base / "locked/status.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 000 does not stop root, so that case is skipped when running as root.
        if (std::string(c.name) == "folder of mode 000" && ::geteuid() == 0)
            continue; // root opens it all the same
        const ProcessResult run = printStatus(empty.path, {"--print-status", c.path.string()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        // The error_code overload keeps `fs::exists` from throwing on the loop, where the path
        // cannot even be examined.
        std::error_code unreachable; // the loop cannot even be looked at
        EXPECT_FALSE(fs::exists(c.path, unreachable));
    }
    // Access is restored first, since `remove_all` cannot clear a folder it cannot read.
    fs::permissions(base / "locked", fs::perms::owner_all);
    fs::remove_all(base);
}

// Whichever order the two flags come in, the printout runs and produces the not-set-up text.
TEST(PrintStatusEndToEnd, PrintoutWinsOverTheSmokeTest) {
    Scratch empty("e2e-modes");
    const ProcessResult both = printStatus(empty.path, {"--print-status", "--smoke-test"});
    EXPECT_EQ(both.out, notSetUpText);
    const ProcessResult reversed = printStatus(empty.path, {"--smoke-test", "--print-status"});
    EXPECT_EQ(reversed.out, notSetUpText);
    // The smoke test and the normal mode have tests of their own (tests/ui, tests/model).
}
