// Runs the built executable against simulated Linux computers with Deja Dup and backup jobs run
// by systemd, and checks those tools' lines and JSON entries.

#include "RunProgram.h"
#include "base/IsoDate.h"
#include "othertools/DejaDup.h"
#include "othertools/SystemdJobs.h"
#include "process/FakeTools.h"
#include "support/TempMac.h"
#include "timemachine/StatusText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace quorvane;
using namespace quorvane::testing;

namespace {

// The program gets this same moment through QUORVANE_NOW, so expected dates can be computed here
// exactly.
const Date now = dateFromUnix(1717243200); // 2024-06-01T12:00:00Z

// Besides the root and home, the environment forces the Linux kind and fixes the program's clock
// to `now`.
ProcessResult printLinux(const TempMac& machine, std::vector<std::string> arguments) {
    return run(QUORVANE_EXECUTABLE, arguments,
               {"QUORVANE_ROOT=" + machine.mac().root, "QUORVANE_HOME=/home/ann",
                "QUORVANE_MACHINE=linux", "QUORVANE_NOW=1717243200"});
}

// Parsing with exceptions off yields a discarded value on bad input, which is not an object.
// Output that isn't a JSON object therefore reads as an empty tool list.
nlohmann::json toolsOf(const ProcessResult& result) {
    const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
    return document.is_object() ? document.value("tools", nlohmann::json::array())
                                : nlohmann::json::array();
}

// Deja Dup backing up weekly to a disk, last `daysAgo` days ago, through a fake gsettings.
void installDejaDup(const TempMac& machine, int daysAgo) {
    // The os-release file marks the root as Linux, and the schema file stands for an installed
    // Deja Dup.
    machine.write("/etc/os-release", "ID=debian\n");
    machine.write(dejaDupSchema, "<schemalist/>");
    installTool(machine, gsettingsPath, "gsettings");
    // With daysAgo 6 this is 2024-05-26T12:00:00Z, the `lastSuccess` the healthy test expects.
    const std::string when = isoDateText(addSeconds(now, -86400.0 * daysAgo));
    // Each line gives schema, key and value. The last backup and last run share one time, and
    // backups repeat every 7 days to a drive named Backups.
    machine.write("/usr/bin/gsettings.values", "org.gnome.DejaDup last-backup '" + when + "'\n" +
                                                   "org.gnome.DejaDup last-run '" + when + "'\n" +
                                                   "org.gnome.DejaDup periodic true\n"
                                                   "org.gnome.DejaDup periodic-period 7\n"
                                                   "org.gnome.DejaDup backend 'drive'\n"
                                                   "org.gnome.DejaDup.Drive name 'Backups'\n");
}

// Journal JSON carries its timestamp as a string of microseconds, so 1717207200 seconds becomes
// "1717207200000000". Each entry is one line.
std::string journalLine(double seconds, const nlohmann::json& fields) {
    nlohmann::json entry = fields;
    entry["__REALTIME_TIMESTAMP"] = std::to_string(static_cast<long long>(seconds * 1e6));
    return entry.dump() + "\n";
}

// A restic job on a daily timer whose last run failed on a locked repository, after one that
// succeeded the day before.
void installResticJob(const TempMac& machine) {
    machine.write("/etc/os-release", "ID=debian\n");
    installTool(machine, systemctlPath, "systemctl");
    installTool(machine, journalctlPath, "journalctl");
    const std::string dir = "/usr/bin/systemd.system/";
    // The service is listed as static and is started by its timer, as TriggeredBy in its `show`
    // output says.
    machine.write(dir + "list-unit-files", "restic-backup.service static -\n");
    machine.write(dir + "show/restic-backup.service",
                  "Id=restic-backup.service\nLoadState=loaded\nType=oneshot\n"
                  "ExecStart={ path=/usr/bin/restic ; argv[]=/usr/bin/restic backup /home }\n"
                  "TriggeredBy=restic-backup.timer\nResult=exit-code\n");
    machine.write(dir + "show/restic-backup.timer",
                  "Id=restic-backup.timer\nTimersCalendar={ OnCalendar=*-*-* 02:00:00 ; "
                  "next_elapse=Sun 2024-06-02 02:00:00 UTC }\n");
    // These fields mark lines from the service manager, PID 1, about the unit, unlike the job's
    // own output below.
    const nlohmann::json systemd = {
        {"_PID", "1"}, {"_COMM", "systemd"}, {"UNIT", "restic-backup.service"}};
    auto manager = [&](double at, const char* id, const char* message) {
        nlohmann::json fields = systemd;
        fields["MESSAGE_ID"] = id;
        fields["MESSAGE"] = message;
        return journalLine(at, fields);
    };
    // `today` is 02:00 on the day of `now`, ten hours earlier, and `yesterday` is exactly 86400
    // seconds before it.
    const double yesterday = 1717120800, today = 1717207200;
    // Yesterday's run ends successfully 60 seconds after it starts, giving the expected
    // lastSuccess of 02:01:00. Today's run logs restic's own fatal line under _SYSTEMD_UNIT, then
    // the manager's failure lines at today+2, which is the expected lastAttempt.
    machine.write(dir + "journal/restic-backup.service",
                  manager(yesterday, "7d4958e842da4a758f6c1cdc7b36dcc5", "Starting...") +
                      manager(yesterday + 60, "7ad2d189f7e94e70a38c781354912448",
                              "Deactivated successfully.") +
                      manager(today, "7d4958e842da4a758f6c1cdc7b36dcc5", "Starting...") +
                      journalLine(today + 1, {{"_PID", "4242"},
                                              {"_COMM", "restic"},
                                              {"_SYSTEMD_UNIT", "restic-backup.service"},
                                              {"MESSAGE", "Fatal: repository is already locked"}}) +
                      manager(today + 2, "d9b373ed55a64feb8242e02dbe79a49c",
                              "Failed with result 'exit-code'.") +
                      manager(today + 2, "be02cf6855d2428ba40df7e9d022f03d",
                              "Failed to start Restic backup."));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(LinuxJobsEndToEnd, HealthyAndOverdueDejaDup) {
    TempMac healthy("/home/ann");
    // The period is seven days, so six days since the last backup is still on time.
    installDejaDup(healthy, 6); // weekly: six days is on time
    const ProcessResult text = printLinux(healthy, {"--print-status"});
    EXPECT_EQ(text.status, 0);
    // Named by the recovery answer, with no issue of its own.
    EXPECT_TRUE(contains(text.out, "from D\u00e9j\u00e0 Dup: Backups.\n")) << text.out;
    // Issue lines begin with a bracketed level, so "] Déjà Dup" appearing would mean the tool had
    // been reported with a problem.
    EXPECT_FALSE(contains(text.out, "] D\u00e9j\u00e0 Dup")) << text.out;
    const nlohmann::json tools = toolsOf(printLinux(healthy, {"--print-status", "--json"}));
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["tool"], "D\u00e9j\u00e0 Dup");
    EXPECT_EQ(tools[0]["name"], "Backups");
    EXPECT_EQ(tools[0]["lastSuccess"], "2024-05-26T12:00:00Z");
    EXPECT_EQ(tools[0]["failed"], false);

    TempMac overdue("/home/ann");
    // Nine days is past the weekly period plus a day, which raises a red issue. Its date comes
    // from `shortDate` relative to the fixed `now`.
    installDejaDup(overdue, 9); // more than a week and a day
    const ProcessResult late = printLinux(overdue, {"--print-status"});
    EXPECT_TRUE(contains(late.out, "[red] D\u00e9j\u00e0 Dup: Backups: no completed backup in 9 "
                                   "days \u2014 Last completed backup: " +
                                       shortDate(addSeconds(now, -9 * 86400.0), now) + ".\n"))
        << late.out;
}

TEST(LinuxJobsEndToEnd, FailedJobQuotesItsOwnLastLine) {
    TempMac machine("/home/ann");
    installResticJob(machine);
    const ProcessResult text = printLinux(machine, {"--print-status"});
    EXPECT_EQ(text.err, "");
    // The reason quoted is the last line logged by the job's own process, not the manager's
    // failure message.
    EXPECT_TRUE(contains(text.out, "[red] restic: restic-backup: the last backup failed \u2014 "
                                   "restic reported: \u201cFatal: repository is already "
                                   "locked\u201d\n"))
        << text.out;
    const nlohmann::json tools = toolsOf(printLinux(machine, {"--print-status", "--json"}));
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["tool"], "restic");
    EXPECT_EQ(tools[0]["name"], "restic-backup");
    EXPECT_EQ(tools[0]["failed"], true);
    EXPECT_EQ(tools[0]["lastSuccess"], "2024-05-31T02:01:00Z");
    EXPECT_EQ(tools[0]["lastAttempt"], "2024-06-01T02:00:02Z");
}

TEST(LinuxJobsEndToEnd, UnreadableAndAbsent) {
    TempMac machine("/home/ann");
    installDejaDup(machine, 1);
    machine.write("/usr/bin/gsettings.values", ""); // every key fails
    const ProcessResult text = printLinux(machine, {"--print-status"});
    EXPECT_TRUE(contains(text.out, "[unknown] D\u00e9j\u00e0 Dup is installed, but its status "
                                   "couldn't be read \u2014 D\u00e9j\u00e0 Dup's settings "
                                   "couldn't be read with gsettings"))
        << text.out;
    const nlohmann::json tools = toolsOf(printLinux(machine, {"--print-status", "--json"}));
    ASSERT_EQ(tools.size(), 1u);
    // When no key can be read, the JSON entry is marked unreadable instead of being dropped.
    EXPECT_EQ(tools[0]["unreadable"], true);

    // A Linux computer with neither: no line and no entry for them.
    TempMac bare("/home/ann");
    // Only os-release is present, so neither tool is found. Both the text and the JSON must leave
    // them out entirely.
    bare.write("/etc/os-release", "ID=debian\n");
    const ProcessResult none = printLinux(bare, {"--print-status"});
    EXPECT_FALSE(contains(none.out, "D\u00e9j\u00e0 Dup") || contains(none.out, "restic"));
    EXPECT_EQ(toolsOf(printLinux(bare, {"--print-status", "--json"})).size(), 0u);
}
