// quorvane-status: the printout's forms without the graphical stack, its metrics checked by
// Prometheus's own tools, and node_exporter serving them.

#include "RunProgram.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <elf.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace quorvane;
using namespace quorvane::testing;

namespace {

// Path of the quorvane-status binary, set when the tests are built.
const std::string statusTool = QUORVANE_STATUS_EXECUTABLE;
// 2026-12-10 11:00 in Berlin.
const std::string fixedNow = "QUORVANE_NOW=1796896800";

// Runs quorvane-status with the simulated Mac's root, the home folder inside it and the same clock
// that printStatus is given.
ProcessResult runStatus(const fs::path& root, const std::vector<std::string>& arguments) {
    return run(statusTool, arguments,
               {"QUORVANE_ROOT=" + root.string(), "QUORVANE_HOME=/Users/ann", fixedNow});
}

// A Mac whose two disks have names that a label has to escape, and a share that fails.
void writeAwkwardMac(const TempMac& mac) {
    mac.write("/Library/Preferences/com.apple.TimeMachine.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>AutoBackup</key><true/><key>Destinations</key><array>
<dict><key>DestinationID</key><string>D1</string>
<key>LastKnownVolumeName</key><string>Ann's "Big" Disk \ 2</string>
<key>SnapshotDates</key><array><date>2026-12-10T08:00:00Z</date></array>
<key>BytesUsed</key><integer>800</integer><key>BytesAvailable</key><integer>200</integer></dict>
<dict><key>DestinationID</key><string>D2</string>
<key>LastKnownVolumeName</key><string>Two
Lines</string><key>NetworkURL</key><string>smb://nas.local/TM</string>
<key>SnapshotDates</key><array><date>2026-12-06T08:00:00Z</date></array>
<key>AttemptDates</key><array><date>2026-12-08T08:00:00Z</date><date>2026-12-09T08:00:00Z</date></array></dict>
</array></dict></plist>
)");
}

// The NEEDED entries of an ELF executable's dynamic section.
std::vector<std::string> neededLibraries(const fs::path& file) {
    // Reads the whole file, walks the 64-bit ELF section headers for SHT_DYNAMIC sections and
    // collects the DT_NEEDED strings from the string table each one links to. Any header or entry
    // that doesn't fit in the file is skipped, so a truncated file gives fewer names or none.
    const std::string bytes = slurp(file);
    // Checks offset first so that bytes.size() - offset can't wrap below zero; for a 100-byte
    // file, fits(90, 20) is false because 20 > 10.
    const auto fits = [&bytes](std::uint64_t offset, std::uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!fits(0, sizeof header))
        return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    // Only the 64-bit class is read; a 32-bit or non-ELF file returns an empty list, which the
    // test's libc check then reports.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    // An index past e_shnum, or a header past the end of the file, gives a zero-filled header. Its
    // type is not SHT_DYNAMIC, and its size of 0 lets no string offset through.
    const auto section = [&](std::size_t index) {
        Elf64_Shdr found{};
        const std::uint64_t at = header.e_shoff + index * header.e_shentsize;
        if (index < header.e_shnum && fits(at, sizeof found))
            std::memcpy(&found, bytes.data() + at, sizeof found);
        return found;
    };
    std::vector<std::string> needed;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || !fits(dynamic.sh_offset, dynamic.sh_size))
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        // Steps over whole Elf64_Dyn entries only, so a trailing partial entry is left out.
        for (std::uint64_t at = dynamic.sh_offset;
             at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            // d_val is an offset into the linked string table, so it must fall inside that
            // section, and the section must lie inside the file.
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size &&
                fits(strings.sh_offset, strings.sh_size))
                needed.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

// The full path of `program` on the usual system paths; empty when it is not installed.
std::string installed(const std::string& program) {
    // The first executable match wins, in this order; a program installed only in some other
    // folder counts as not installed.
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin"}) {
        const fs::path path = fs::path(folder) / program;
        if (::access(path.c_str(), X_OK) == 0)
            return path.string();
    }
    return {};
}

// promtool's verdict on a metrics text (it reads them from standard input).
ProcessResult promtoolCheckMetrics(const std::string& promtool, const fs::path& file) {
    // The shell receives promtool and the file as $0 and $1 instead of having them spliced into
    // the script, so paths with spaces survive; exec makes promtool's exit status the shell's.
    return run("/bin/sh", {"-c", "exec \"$0\" check metrics < \"$1\"", promtool, file.string()},
               {});
}

// A loopback port that was free a moment ago.
int freeLoopbackPort() {
    // Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The
    // socket is closed before returning, so another process may take the port first, which is why
    // callers retry. Returns 0 when any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// GET `path` from 127.0.0.1:`port`: the whole answer, headers and body; empty when nothing
// answers.
std::string httpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 makes the server close the connection after its answer, and that close ends the
        // recv loop below.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // With MSG_NOSIGNAL, a peer that has already closed gives an error result instead of a
        // SIGPIPE that would end the test process. A short send leaves answer empty.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// A program started in the background and ended (SIGTERM, then waited for) when the test ends.
class Background {
public:
    // Standard input comes from /dev/null, standard output goes to the log, created or truncated
    // with mode 0600, and standard error is duplicated onto it so one file holds both.
    Background(const std::vector<std::string>& command, const fs::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn takes non-const char* arguments, so a copy of the command supplies writable
        // buffers that stay alive through the call.
        std::vector<std::string> copy = command;
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child starts with an empty environment. posix_spawn doesn't search PATH, so argv[0]
        // must be a full path, such as the one installed() returns.
        char* environment[] = {nullptr};
        // On failure pid_ stays -1, so running() reports false and the destructor does nothing.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Sends SIGTERM and then blocks until the child is reaped, so the process is gone before the
    // owning scope ends.
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Copying is deleted because two owners would signal and wait for the same process.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // waitpid with WNOHANG returns 0 only while the child is still alive; once the child has
    // exited and been reaped here, later calls fail and also give false.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

} // namespace

// For both the simulated Mac and an empty scratch root, each form, including an unknown flag after
// --json, must give the same standard output and exit status as the application's --print-status
// with the same arguments, and nothing on standard error.
TEST(QuorvaneStatus, PrintsWhatTheApplicationsPrintStatusFormsPrint) {
    TempMac awkward;
    writeAwkwardMac(awkward);
    Scratch empty("status-tool-empty");
    const std::vector<std::string> forms[] = {
        {}, {"--json"}, {"--monitoring-plugin"}, {"--openmetrics"}, {"--json", "--unknown"}};
    for (const fs::path& root : {awkward.host("/"), empty.path}) {
        for (const auto& form : forms) {
            SCOPED_TRACE(root.string() + " " + ::testing::PrintToString(form));
            std::vector<std::string> application{"--print-status"};
            application.insert(application.end(), form.begin(), form.end());
            const ProcessResult expected = printStatus(root, application, {fixedNow});
            const ProcessResult result = runStatus(root, form);
            EXPECT_EQ(result.out, expected.out);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, expected.status);
            EXPECT_FALSE(result.out.empty());
        }
    }
    // The empty Mac has nothing to restore: critical.
    EXPECT_EQ(runStatus(empty.path, {"--monitoring-plugin"}).status, 2);
}

// With TMPDIR pointing at the scratch folder, writing there succeeds and prints nothing. A path
// that starts in /tmp but climbs through ".." to the filesystem root is refused with a message on
// standard error, and the exit status still stays 0.
TEST(QuorvaneStatus, WritesOnlyInsideATemporaryFolderAndSaysSoInItsOwnName) {
    Scratch empty("status-tool-output");
    const fs::path file = empty.path / "metrics.prom";
    const ProcessResult written =
        run(statusTool, {"--openmetrics", file.string()},
            {"QUORVANE_ROOT=" + empty.path.string(), "TMPDIR=" + empty.path.string(), fixedNow});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, "");
    // The written file must hold a health level line with the value 3.
    EXPECT_NE(slurp(file).find("\nquorvane_health_level 3\n"), std::string::npos);

    // The process ID in the name makes a leftover from some other run unlikely to match the check
    // that nothing appeared at the root.
    const std::string escaped = "quorvane-status-escaped-" + std::to_string(::getpid());
    const ProcessResult refused = runStatus(empty.path, {"/tmp/../" + escaped, "--openmetrics"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "quorvane-status writes only inside a temporary folder.\n");
    EXPECT_FALSE(fs::exists("/" + escaped));
}

// Each dependency name is lowercased and searched for every fragment as a substring, so
// "libQt6Core.so.6" matches "qt".
TEST(QuorvaneStatus, NeedsNoGraphicalOrURLLibrary) {
    const std::vector<std::string> needed = neededLibraries(statusTool);
    // Requiring libc first shows that the dynamic section was really read; an empty list would
    // otherwise pass the loop below without checking anything.
    ASSERT_TRUE(std::any_of(needed.begin(), needed.end(), [](const std::string& name) {
        return name.starts_with("libc.so");
    })) << "the dynamic section was not read";
    for (std::string name : needed) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const char* graphical :
             {"qt", "x11", "xcb", "libgl", "egl", "opengl", "fontconfig", "freetype", "curl"})
            EXPECT_EQ(name.find(graphical), std::string::npos) << name;
    }
}

TEST(PrometheusTools, PromtoolAcceptsTheMetricsOfTheSampleMacAndOfAwkwardNames) {
    const std::string promtool = installed("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    // Builds a sample Mac from the examples folder with the helper program, then hands the metrics
    // of it and of the awkward Mac to promtool, which must exit 0 and print nothing.
    Scratch sample("status-tool-promtool");
    const ProcessResult made = run(
        QUORVANE_MAKE_SAMPLE_MAC,
        {std::string(QUORVANE_SOURCE_DIR) + "/examples/sample-mac", (sample.path / "mac").string()},
        {});
    ASSERT_EQ(made.status, 0) << made.err;
    TempMac awkward;
    writeAwkwardMac(awkward);
    for (const fs::path& root : {sample.path / "mac", awkward.host("/")}) {
        SCOPED_TRACE(root);
        const ProcessResult metrics = runStatus(root, {"--openmetrics"});
        ASSERT_EQ(metrics.status, 0);
        ASSERT_NE(metrics.out.find("quorvane_last_backup_timestamp_seconds{"), std::string::npos);
        const fs::path file = sample.path / "metrics.prom";
        // The same file is overwritten for each root.
        std::ofstream(file, std::ios::binary) << metrics.out;
        const ProcessResult checked = promtoolCheckMetrics(promtool, file);
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out + checked.err, "");
    }
    // promtool does find fault with what breaks the conventions.
    const fs::path bad = sample.path / "bad.prom";
    // A gauge whose name ends in _total, a suffix the Prometheus naming conventions reserve for
    // counters, must make promtool fail, which shows its check isn't a no-op.
    std::ofstream(bad) << "# HELP quorvane_backups_total x\n# TYPE quorvane_backups_total gauge\n"
                          "quorvane_backups_total 1\n";
    EXPECT_NE(promtoolCheckMetrics(promtool, bad).status, 0);
}

TEST(PrometheusTools, ExampleAlertingRulesLoadAndPassTheirUnitTests) {
    const std::string promtool = installed("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    const std::string folder = std::string(QUORVANE_SOURCE_DIR) + "/examples/prometheus/";
    // Checks the syntax of the example rules file, then runs the rules' unit tests file.
    const ProcessResult rules = run(promtool, {"check", "rules", folder + "backups.rules.yml"}, {});
    EXPECT_EQ(rules.status, 0) << rules.out << rules.err;
    const ProcessResult tests =
        run(promtool, {"test", "rules", folder + "backups.rules.test.yml"}, {});
    EXPECT_EQ(tests.status, 0) << tests.out << tests.err;
}

// node_exporter on a loopback port of its own, with only the textfile collector, serves the file
// the metrics were written to.
TEST(PrometheusTools, NodeExporterServesTheWrittenMetrics) {
    const std::string exporter = installed("prometheus-node-exporter");
    if (exporter.empty())
        GTEST_SKIP() << "node_exporter is not installed (Debian package prometheus-node-exporter)";
    TempMac awkward;
    writeAwkwardMac(awkward);
    Scratch folder("status-tool-textfile");
    const fs::path collected = folder.path / "collected";
    fs::create_directories(collected);
    // TMPDIR is set to the scratch folder so that the output path counts as inside a temporary
    // folder, which the earlier test shows quorvane-status requires.
    const ProcessResult written =
        run(statusTool, {"--openmetrics", (collected / "quorvane.prom").string()},
            {"QUORVANE_ROOT=" + awkward.host("/").string(), "QUORVANE_HOME=/Users/ann", fixedNow,
             "TMPDIR=" + folder.path.string()});
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_TRUE(fs::exists(collected / "quorvane.prom"));

    std::string answer;
    // Up to three ports are tried. Each Background is destroyed at the end of its iteration, which
    // stops that exporter whether or not it answered.
    for (int attempt = 0; attempt < 3 && answer.empty(); ++attempt) {
        const int port = freeLoopbackPort();
        ASSERT_GT(port, 0);
        // Default collectors and the exporter's own metrics are turned off, so the answer holds
        // little beyond the textfile collector's output.
        Background nodeExporter({exporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + collected.string(),
                                 "--web.disable-exporter-metrics"},
                                folder.path / "node-exporter.log");
        // It answers within moments; a port taken meanwhile ends it, and another is tried.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Polls every 50 ms until an answer arrives, the exporter exits (for instance because its
        // port was taken), or 15 seconds pass.
        while (answer.empty() && nodeExporter.running() &&
               std::chrono::steady_clock::now() < deadline) {
            answer = httpGet(port, "/metrics");
            if (answer.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_FALSE(answer.empty()) << slurp(folder.path / "node-exporter.log");
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200") || answer.starts_with("HTTP/1.1 200"))
        << answer.substr(0, 200);
    // node_textfile_scrape_error 0 shows that node_exporter read the written file without error.
    EXPECT_NE(answer.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << answer;
    // Values come back in exponent form. The check timestamp 1.7968968e+09 and D1's last backup
    // 1.7968896e+09 are 7200 seconds apart, the two hours between D1's snapshot and the clock.
    // D2's label carries the escaped newline and the " (network)" suffix.
    for (const char* line :
         {"\nquorvane_health_level 3\n", "\nquorvane_check_timestamp_seconds 1.7968968e+09\n",
          "\nquorvane_issues{level=\"red\"} 1\n",
          "\nquorvane_last_backup_timestamp_seconds{id=\"D1\",name=\"Ann's \\\"Big\\\" Disk \\\\ "
          "2\",tool=\"Time Machine\"} 1.7968896e+09\n",
          "\nquorvane_backup_attempts_since_success{id=\"D2\",name=\"Two\\nLines "
          "(network)\",tool=\"Time Machine\"} 2\n",
          "\nquorvane_destination_used_ratio{id=\"D1\",name=\"Ann's \\\"Big\\\" Disk \\\\ "
          "2\",tool=\"Time Machine\"} 0.8\n"})
        EXPECT_NE(answer.find(line), std::string::npos) << line << "\n" << answer;
}
