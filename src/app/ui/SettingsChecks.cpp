/*
 * Builds the "Checks" settings tab as a column of sections, each added by one add method called
 * from the constructor in page order. A Mac gets the restore test, disk space, exclusion, iCloud
 * coverage and network sections; any other machine gets the systemd backup jobs section in their
 * place. Sections that show model state register onRefresh callbacks. Those using a RebuiltBlock
 * pass a text key made from everything they show, together with a builder that lays the widgets
 * out again. User edits go back through model_.editPrefs or model actions, and the two file
 * dialogs are held in members so a second click raises the one already open.
 */
#include "ui/SettingsChecks.h"
#include "ui/PlainText.h"

#include "assistance/Explain.h"
#include "assistance/LocalModel.h"
#include "checks/Coverage.h"
#include "checks/RestoreTest.h"
#include "health/Exclusions.h"
#include "health/ProtectionSummary.h"
#include "model/AppModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quorvane {

namespace {

// Concatenates the lines, each followed by a newline, into one key that changes whenever a line,
// their order or their count changes; ["a","b"] gives "a\nb\n" and an empty vector gives an empty
// string.
QString joined(const std::vector<std::string>& lines) {
    QString key;
    for (const std::string& line : lines)
        key += QString::fromStdString(line) + QLatin1Char('\n');
    return key;
}

// Maps the answer to the Test button's query to the text shown beside it. Three cases have their
// own wording here; the others fall through to aiUnavailableText, and to an empty string when that
// gives nothing.
QString availabilityAnswer(AIAvailability availability) {
    switch (availability) {
    case AIAvailability::available:
        return QStringLiteral("The server answered.");
    case AIAvailability::preparing:
        return QStringLiteral(
            "The server didn't answer. Check that it is running at this address.");
    case AIAvailability::notEligible:
        return QStringLiteral("Fill in the server's address first.");
    case AIAvailability::needsMacOS26:
    case AIAvailability::turnedOff:
    case AIAvailability::needsLocalModel:
        break;
    }
    return QString::fromStdString(aiUnavailableText(availability).value_or(""));
}

} // namespace

// Turns a folder chosen on the host into the path it has inside the machine whose files live under
// mac.root, or nullopt when the choice lies outside that root. Both sides are cleaned first, so
// trailing slashes and ".." parts don't upset the comparisons. With root "/srv/mac",
// "/srv/mac/Users/a/" gives "/Users/a", "/srv/mac" gives "/", and "/srv/macx/y" gives nullopt.
std::optional<std::string> macPathOfChosenFolder(const Machine& mac, const QString& hostPath) {
    const QString path = QDir::cleanPath(hostPath);
    const QString root = QDir::cleanPath(QString::fromStdString(mac.root));
    // A root of "/" means host paths already are the machine's paths, so the cleaned path is
    // returned unchanged.
    if (root == QLatin1String("/"))
        return path.toStdString();
    if (path == root)
        return "/";
    // Testing against root plus '/' keeps a sibling such as "/srv/macbook" from matching root
    // "/srv/mac"; mid(root.size()) keeps the leading slash of the remainder.
    if (path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size()).toStdString();
    return std::nullopt;
}

// The order of the add calls is the order of the sections on the page, and finish() comes after
// all of them.
SettingsChecksPage::SettingsChecksPage(AppModel& model, Clock clock, QWidget* parent)
    : SettingsPage(model, std::move(clock), parent) {
    addStrategy();
    // Time Machine's own checks, and the iCloud and network-disk ones, are a Mac's alone.
    if (model.mac().isMac()) {
        addRestoreTest();
        addDiskSpace();
        addNotInBackup();
        addNetwork();
    } else {
        // On any other machine the systemd jobs section stands in for the four Mac sections.
        addBackupUnits();
    }
    // The local model and metrics sections are added on every kind of machine.
    addLocalModel();
    addMetricsFile();
    finish();
}

// The strategy lines are worked out again on each refresh from the settings, the other tools found
// and the machine kind.
void SettingsChecksPage::addStrategy() {
    QVBoxLayout* strategy =
        addSection(QStringLiteral("Your backup strategy (3-2-1)"), QStringLiteral("strategy"));
    auto* lines = new RebuiltBlock(this);
    strategy->addWidget(lines);
    addNote(strategy, QStringLiteral(
                          "3 copies of your files, on 2 kinds of storage, with 1 away from home."));
    onRefresh([this, lines] {
        const auto summary =
            protectionSummary(model_.settings(), model_.otherTools(), model_.mac().kind);
        // The joined lines are the key, so the labels are rebuilt only when the summary text
        // changes. The builder captures summary by reference, and summary lives only until this
        // refresh lambda returns.
        lines->update(joined(summary.lines), [this, &summary](QVBoxLayout* layout) {
            for (const std::string& line : summary.lines)
                layout->addWidget(plainLabel(line, this));
        });
    });
}

void SettingsChecksPage::addRestoreTest() {
    QVBoxLayout* restore =
        addSection(QStringLiteral("Restore test"), QStringLiteral("restoreTest"));
    restore->addWidget(plainLabel(
        QStringLiteral("Checks that one file really comes back from Time Machine. Quorvane Ombrel "
                       "makes a small test file in your home folder; after the next backup you "
                       "restore it with Time Machine, and the app compares it. Nothing in your "
                       "backup is changed."),
        this));
    auto* block = new RebuiltBlock(this);
    block->setObjectName(QStringLiteral("restoreTestState"));
    restore->addWidget(block);
    onRefresh([this, block] {
        const auto& state = model_.history().restoreTest;
        const auto settings = model_.settings();
        // The key gathers everything buildRestoreTest reads: the status line, the phase (-1 with
        // no test), 'b' once a backup has completed, 'x' when the test folder is excluded (checked
        // only when both state and settings exist), and the last start error after a newline. A
        // change in any of these gives a different key.
        QString key = QString::fromStdString(restoreTestLine(state, now()));
        key += QString::number(state ? static_cast<int>(state->phase) : -1);
        key += settings && settings->lastCompleted() ? QLatin1Char('b') : QLatin1Char('-');
        if (state && settings)
            key += restoreTestExcluded(*state, *settings, model_.mac().home) ? QLatin1Char('x')
                                                                             : QLatin1Char('-');
        if (const auto& error = model_.restoreStartError())
            key += QString::fromStdString("\n" + *error);
        block->update(key, [this](QVBoxLayout* layout) { buildRestoreTest(layout); });
    });
}

// Lays out the restore test from scratch: the status line, then what the current phase needs, then
// the start button and its notes.
void SettingsChecksPage::buildRestoreTest(QVBoxLayout* layout) {
    const auto& state = model_.history().restoreTest;
    const auto settings = model_.settings();
    layout->addWidget(plainLabel(restoreTestLine(state, now()), this));
    using Phase = RestoreTestState::Phase;
    // While waiting for a backup, the folder name is shown. A warning is added when Time Machine's
    // settings exclude that folder, because then the test file never reaches the backup.
    if (state && state->phase == Phase::waitingForBackup) {
        layout->addWidget(plainLabel(
            QStringLiteral("Quorvane Ombrel made a small file in your "
                           "home folder (%1). After Time Machine backs "
                           "it up, you'll restore it.")
                .arg(QString::fromUtf8(restoreTestFolderName.data(), restoreTestFolderName.size())),
            this));
        if (settings && restoreTestExcluded(*state, *settings, model_.mac().home))
            layout->addWidget(warningLabel(QStringLiteral("Time Machine is told to skip the test "
                                                          "folder, so this test can't work."),
                                           this));
    }
    // Once the file can be restored, the steps are numbered from 1 in restoreTestSteps order,
    // followed by a row of three buttons.
    if (state && state->phase == Phase::readyToRestore) {
        int number = 1;
        for (std::string_view step : restoreTestSteps)
            layout->addWidget(plainLabel(QStringLiteral("%1. ").arg(number++) +
                                             QString::fromUtf8(step.data(), step.size()),
                                         this));
        auto* buttons = new QHBoxLayout;
        // Each entry pairs a button's label with the model call it makes; the label doubles as the
        // button's object name.
        const std::pair<const char*, std::function<void(AppModel&)>> actions[] = {
            {"Show Test Folder", [](AppModel& model) { model.showRestoreFolder(); }},
            {"Open Time Machine", [](AppModel& model) { model.openTimeMachine(); }},
            {"Check Restore", [](AppModel& model) { model.checkRestore(); }}};
        for (const auto& [text, action] : actions) {
            QPushButton* button = actionButton(QString::fromLatin1(text), {}, this);
            button->setObjectName(QString::fromLatin1(text));
            // run is a copy of the std::function, since the array is local and gone once this
            // method returns.
            connect(button, &QPushButton::clicked, this, [this, run = action] { run(model_); });
            buttons->addWidget(button);
        }
        buttons->addStretch();
        layout->addLayout(buttons);
    }
    // Starting needs settings and at least one completed backup; the button reads "Test Again"
    // once any test state exists.
    const bool canStart = settings && settings->lastCompleted();
    QPushButton* start = actionButton(
        state ? QStringLiteral("Test Again") : QStringLiteral("Start Restore Test"), {}, this);
    start->setObjectName(QStringLiteral("startRestoreTest"));
    start->setEnabled(canStart);
    connect(start, &QPushButton::clicked, this, [this] { model_.startRestoreTest(); });
    layout->addWidget(start, 0, Qt::AlignLeft);
    // Why the last start failed, until a start works.
    if (const auto& error = model_.restoreStartError()) {
        QLabel* problem = problemLabel(
            QStringLiteral("The test file couldn't be made: ") + displayText(*error), this);
        problem->setObjectName(QStringLiteral("restoreStartError"));
        layout->addWidget(problem);
    }
    if (!canStart)
        layout->addWidget(warningLabel(
            QStringLiteral("Available once Time Machine has finished a backup."), this));
}

// The preference keeps a fraction while the picker works in whole percent. Reading 0.9 gives
// lround(90.0) = 90, and rounding rather than truncating keeps a stored 0.8999… at 90 instead of
// 89. Choosing 95 stores 0.95. The last lambda turns any percent into its label text, so 85 gives
// "85% full".
void SettingsChecksPage::addDiskSpace() {
    QVBoxLayout* space =
        addSection(QStringLiteral("Backup disk space"), QStringLiteral("diskSpace"));
    addPicker(
        space, QStringLiteral("Warn when the backup disk is"),
        {{QStringLiteral("80% full"), 80},
         {QStringLiteral("90% full"), 90},
         {QStringLiteral("95% full"), 95}},
        [this] { return static_cast<int>(std::lround(model_.prefs().nearlyFull * 100)); },
        [this](int percent) {
            model_.editPrefs([percent](WatchPreferences& p) { p.nearlyFull = percent / 100.0; });
        },
        [](int percent) { return QStringLiteral("%1% full").arg(percent); })
        ->setObjectName(QStringLiteral("nearlyFull"));
    addNote(space, QStringLiteral("Space is as of the last time the disk was connected."));
}

void SettingsChecksPage::addNotInBackup() {
    QVBoxLayout* skipped =
        addSection(QStringLiteral("What isn't in your backup"), QStringLiteral("notInBackup"));
    auto* exclusions = new RebuiltBlock(this);
    exclusions->setObjectName(QStringLiteral("exclusions"));
    skipped->addWidget(exclusions);
    onRefresh([this, exclusions] {
        const auto settings = model_.settings();
        // Without settings the list is empty, so the block says that no folders are skipped.
        const std::vector<std::string> paths =
            settings ? settings->excludedPaths : std::vector<std::string>{};
        // The key is the joined paths, so adding, removing or reordering an exclusion rebuilds the
        // list.
        exclusions->update(joined(paths), [this, &paths](QVBoxLayout* layout) {
            if (paths.empty())
                layout->addWidget(plainLabel(
                    QStringLiteral("Time Machine isn't told to skip any folders."), this));
            for (const std::string& path : paths) {
                QLabel* line = plainLabel(exclusionPath(path), this);
                // The tooltip gives describeExclusion's wording for the path, ended with a full
                // stop.
                line->setToolTip(plainToolTip(displayText(describeExclusion(path) + ".")));
                layout->addWidget(line);
            }
        });
    });
    addNote(skipped, QStringLiteral("Chosen in System Settings, General, Time Machine, Options. "
                                    "macOS also skips its own caches; those aren't listed."));

    // The on-purpose row is built once and only shown or hidden on refresh, visible while the
    // preferences hold an onPurpose value; "Warn Me Again" clears that value through the model.
    auto* onPurpose = new QWidget(this);
    onPurpose->setObjectName(QStringLiteral("onPurpose"));
    auto* onPurposeRow = new QHBoxLayout(onPurpose);
    onPurposeRow->setContentsMargins(0, 0, 0, 0);
    onPurposeRow->addWidget(
        plainLabel(QStringLiteral("You marked your excluded folders as on purpose."), onPurpose),
        1);
    QPushButton* warnAgain = actionButton(QStringLiteral("Warn Me Again"), {}, onPurpose);
    warnAgain->setObjectName(QStringLiteral("warnMeAgain"));
    onPurposeRow->addWidget(warnAgain);
    skipped->addWidget(onPurpose);
    connect(warnAgain, &QPushButton::clicked, this, [this] { model_.clearOnPurpose(); });

    QLabel* photos = plainLabel(QString(), this);
    photos->setObjectName(QStringLiteral("photosLine"));
    skipped->addWidget(photos);
    // When the model has no photos line, the label is emptied and hidden, so it takes no space.
    onRefresh([this, onPurpose, photos] {
        onPurpose->setVisible(model_.prefs().onPurpose.has_value());
        const auto line = model_.photosLine();
        setLabelText(photos, line ? displayText(*line) : QString());
        photos->setVisible(line.has_value());
    });
    // The iCloud coverage controls belong to this section and go below the photos line.
    addCoverage(skipped);
}

void SettingsChecksPage::addCoverage(QVBoxLayout* to) {
    to->addSpacing(6);
    to->addWidget(plainLabel(
        QStringLiteral("Check folders for files that are only in iCloud. A local backup can't "
                       "include a file that isn't on this Mac. Opening iCloud Drive may make macOS "
                       "ask for permission."),
        this));
    auto* rows = new RebuiltBlock(this);
    rows->setObjectName(QStringLiteral("coverageFolders"));
    to->addWidget(rows);
    auto* buttons = new QHBoxLayout;
    QPushButton* add = actionButton(QStringLiteral("Add Folder…"), {}, this);
    add->setObjectName(QStringLiteral("addFolder"));
    QPushButton* again = actionButton(QStringLiteral("Check Again"), {}, this);
    again->setObjectName(QStringLiteral("checkAgain"));
    buttons->addWidget(add);
    buttons->addWidget(again);
    buttons->addStretch();
    to->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &SettingsChecksPage::chooseCoverageFolder);
    connect(again, &QPushButton::clicked, this, [this] { model_.runCoverage(); });

    // For each folder in the preferences, in their order, the result with the same folder is
    // looked up. A folder without a result shows its path plus ": checking…" while a run is going,
    // or ": not checked yet." otherwise. Results for folders no longer in the preferences are not
    // shown.
    onRefresh([this, rows, again] {
        const auto& folders = model_.prefs().coverageFolders;
        const auto& results = model_.coverage();
        std::vector<std::pair<std::string, QString>> shown; // folder, its line
        for (const std::string& folder : folders) {
            const auto result =
                std::find_if(results.begin(), results.end(),
                             [&](const CoverageResult& r) { return r.folder == folder; });
            shown.emplace_back(folder, result != results.end()
                                           ? displayText(coverageLine(*result))
                                           : displayText(exclusionPath(folder)) +
                                                 (model_.coverageRunning()
                                                      ? QStringLiteral(": checking…")
                                                      : QStringLiteral(": not checked yet.")));
        }
        // Each row adds folder, tab, line and newline to the key, so a new status text or a
        // changed folder list rebuilds the rows.
        QString key;
        for (const auto& [folder, line] : shown)
            key += QString::fromStdString(folder) + QLatin1Char('\t') + line + QLatin1Char('\n');
        rows->update(key, [this, &shown](QVBoxLayout* layout) {
            for (const auto& [shownFolder, line] : shown) {
                const std::string folder = shownFolder; // a copy the button's lambda can keep
                auto* row = new QHBoxLayout;
                QLabel* text = plainLabel(line, this);
                text->setToolTip(plainToolTip(displayText(folder)));
                row->addWidget(text, 1);
                QPushButton* remove = actionButton(QStringLiteral("Remove"), {}, this);
                // The folder path goes into the object name and the accessible name, so each
                // Remove button can be told apart.
                remove->setObjectName(QStringLiteral("remove-") + QString::fromStdString(folder));
                remove->setAccessibleName(QStringLiteral("Remove ") + displayText(folder));
                connect(remove, &QPushButton::clicked, this,
                        [this, folder] { model_.removeCoverageFolder(folder); });
                row->addWidget(remove, 0, Qt::AlignTop);
                layout->addLayout(row);
            }
        });
        // "Check Again" is hidden when there are no folders, and while a run is going it reads
        // "Checking…" and is disabled; its accessible name follows its text.
        again->setVisible(!folders.empty());
        const QString againText =
            model_.coverageRunning() ? QStringLiteral("Checking…") : QStringLiteral("Check Again");
        again->setText(againText);
        again->setAccessibleName(againText);
        again->setEnabled(!model_.coverageRunning());
    });
}

// Only one folder chooser is open at a time; a click while one is still there brings it to the
// front instead.
void SettingsChecksPage::chooseCoverageFolder() {
    if (chooser_) {
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    // mac is copied into the selection lambda, so the choice is mapped against the machine as it
    // was when the dialog opened.
    const Machine mac = model_.mac();
    chooser_ = new QFileDialog(this, QStringLiteral("Choose a folder to check for files that are "
                                                    "only in iCloud."));
    // The dialog deletes itself when closed, so the next click builds a new one.
    chooser_->setAttribute(Qt::WA_DeleteOnClose);
    chooser_->setFileMode(QFileDialog::Directory);
    chooser_->setOption(QFileDialog::ShowDirsOnly);
    chooser_->setOption(QFileDialog::DontUseNativeDialog);
    chooser_->setLabelText(QFileDialog::Accept, QStringLiteral("Check This Folder"));
    // The dialog opens at the machine's home folder as it appears on the host.
    chooser_->setDirectory(QString::fromStdString(mac.hostPath(mac.home).string()));
    connect(chooser_, &QFileDialog::fileSelected, this, [this, mac](const QString& chosen) {
        // A folder outside the machine's root maps to nullopt and is dropped without a message.
        if (const auto path = macPathOfChosenFolder(mac, chosen))
            model_.addCoverageFolder(*path);
    });
    // open() shows the dialog and returns at once; the choice arrives later through fileSelected.
    chooser_->open();
}

void SettingsChecksPage::addNetwork() {
    QVBoxLayout* network =
        addSection(QStringLiteral("Network backup disk"), QStringLiteral("network"));
    // The section's own widget is kept so the whole section can be hidden when no destination is a
    // network disk.
    QWidget* section = network->parentWidget();
    addToggle(network, QStringLiteral("Check that my NAS answers"),
              binding(model_, &WatchPreferences::nasCheckOn))
        ->setObjectName(QStringLiteral("nasCheckOn"));
    addNote(network, QStringLiteral("Quorvane Ombrel knocks on the NAS's file-sharing port. It "
                                    "never logs in, mounts it or stores a password. macOS will ask "
                                    "to allow access to devices on your local network."));
    // A checkable tool button acts as a disclosure: toggling it flips the arrow between right and
    // down and shows or hides the checklist, which starts hidden.
    auto* disclosure = new QToolButton(this);
    disclosure->setObjectName(QStringLiteral("beforeUpgrade"));
    disclosure->setText(QStringLiteral("Before a macOS upgrade"));
    disclosure->setAccessibleName(disclosure->text());
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setCheckable(true);
    disclosure->setAutoRaise(true);
    disclosure->setFocusPolicy(Qt::StrongFocus);
    network->addWidget(disclosure);
    auto* checklist = new RebuiltBlock(this);
    checklist->setObjectName(QStringLiteral("checklist"));
    checklist->setContentsMargins(18, 0, 0, 0);
    checklist->hide();
    network->addWidget(checklist);
    connect(disclosure, &QToolButton::toggled, this, [disclosure, checklist](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        checklist->setVisible(open);
    });
    onRefresh([this, section, checklist] {
        const auto settings = model_.settings();
        const bool network =
            settings && std::any_of(settings->destinations.begin(), settings->destinations.end(),
                                    [](const BackupDestination& d) {
                                        return d.kind == BackupDestination::Kind::network;
                                    });
        section->setVisible(network);
        if (!network)
            return;
        // The checklist lines come from the current settings and are keyed by their joined text,
        // each shown with a bullet.
        const auto lines = preUpgradeChecklist(*settings);
        checklist->update(joined(lines), [this, &lines](QVBoxLayout* layout) {
            for (const std::string& line : lines)
                layout->addWidget(plainLabel("• " + line, this));
        });
    });
}

void SettingsChecksPage::addBackupUnits() {
    QVBoxLayout* jobs =
        addSection(QStringLiteral("Backup jobs run by systemd"), QStringLiteral("backupUnits"));
    addNote(jobs, QStringLiteral("Services that run restic, borg, borgmatic, rsnapshot, rclone, "
                                 "kopia, duplicity or rdiff-backup are found by themselves. Name "
                                 "any other backup service here, separated by commas."));
    auto* row = new QHBoxLayout;
    const QString text = QStringLiteral("Other backup services");
    QLabel* caption = plainLabel(text, this);
    caption->setWordWrap(false);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("backupUnitsEdit"));
    edit->setAccessibleName(text);
    edit->setPlaceholderText(QStringLiteral("offsite-backup.service"));
    caption->setBuddy(edit);
    row->addWidget(caption);
    row->addWidget(edit, 1);
    jobs->addLayout(row);
    // Formats the stored list as comma-separated names; nullopt and an empty list both give an
    // empty field, and {"a.service","b.service"} gives "a.service, b.service".
    const auto shown = [](const std::optional<std::vector<std::string>>& units) {
        QStringList names;
        for (const std::string& unit : units.value_or(std::vector<std::string>{}))
            names << QString::fromStdString(unit);
        return names.join(QStringLiteral(", "));
    };
    // What can't be a unit's name is left out, and the field shows what was kept.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, shown] {
        // An empty parse is stored as nullopt, so a cleared field and a never-filled one are the
        // same. The preferences are written only when the value differs, and the field is then
        // rewritten with the names that were kept.
        std::vector<std::string> units = parseBackupUnits(edit->text().toStdString());
        const std::optional<std::vector<std::string>> stored =
            units.empty() ? std::nullopt : std::optional(std::move(units));
        if (stored != model_.prefs().backupUnits)
            model_.editPrefs([stored](WatchPreferences& p) { p.backupUnits = stored; });
        edit->setText(shown(stored));
    });
    onRefresh([this, edit, shown] {
        // A focused field is left alone, so a refresh doesn't overwrite what is being typed.
        if (edit->hasFocus())
            return;
        const QString stored = shown(model_.prefs().backupUnits);
        if (edit->text() != stored)
            edit->setText(stored);
    });
}

void SettingsChecksPage::addLocalModel() {
    QVBoxLayout* local = addSection(QStringLiteral("Explain issues with a local language model"),
                                    QStringLiteral("localModel"));
    // The machine's wording is used in both places the note names it.
    const std::string machine = thisMachine(model_.mac().kind);
    addNote(local, QString::fromStdString("A language model server on " + machine +
                                          " (such as llama.cpp, Ollama or LM Studio) can explain "
                                          "an issue in plain words. Only addresses on " +
                                          machine +
                                          " are used, so nothing leaves it. Off until you fill in "
                                          "an address."));
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // Both fields are optional strings reached through pointers to members, so one loop builds
    // both rows and writes either preference.
    const std::pair<const char*, std::optional<std::string> WatchPreferences::*> fields[] = {
        {"Server address", &WatchPreferences::localModelURL},
        {"Model name", &WatchPreferences::localModelName}};
    int row = 0;
    // One problem label serves the grid; only the address field ever shows or hides it.
    QLabel* problem = problemLabel(QString(), this);
    problem->setObjectName(QStringLiteral("localModelProblem"));
    problem->hide();
    for (const auto& entry : fields) {
        // Plain copies: the lambdas below outlive the array.
        const auto field = entry.second;
        const QString text = QString::fromLatin1(entry.first);
        QLabel* caption = plainLabel(text, this);
        caption->setWordWrap(false);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(field == &WatchPreferences::localModelURL
                                ? QStringLiteral("localModelURL")
                                : QStringLiteral("localModelName"));
        edit->setAccessibleName(text);
        edit->setPlaceholderText(field == &WatchPreferences::localModelURL
                                     ? QStringLiteral("http://127.0.0.1:8080")
                                     : QStringLiteral("Optional"));
        caption->setBuddy(edit);
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
        const bool isURL = field == &WatchPreferences::localModelURL;
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, field, isURL, problem] {
            // The text is trimmed, so a field of only spaces counts as empty.
            const std::string value = edit->text().trimmed().toStdString();
            if (isURL) {
                // An address off this machine is refused and not kept.
                const auto refused =
                    value.empty() ? std::nullopt : localModelURLProblem(value, model_.mac().kind);
                setLabelText(problem, refused ? QString::fromStdString(*refused) : QString());
                problem->setVisible(refused.has_value());
                if (refused)
                    return;
            }
            // An empty value is stored as nullopt, which removes the preference, and editPrefs
            // runs only when the value actually changes.
            const std::optional<std::string> stored =
                value.empty() ? std::nullopt : std::optional(value);
            if (stored != model_.prefs().*field)
                model_.editPrefs([field, stored](WatchPreferences& p) { p.*field = stored; });
        });
        onRefresh([this, edit, field, isURL, problem] {
            // Refresh skips a focused field, and also the address field while it shows a refusal,
            // so the refused text stays to be corrected instead of being replaced by the stored
            // address.
            if (edit->hasFocus() || (isURL && !problem->isHidden()))
                return;
            const QString stored = QString::fromStdString((model_.prefs().*field).value_or(""));
            if (edit->text() != stored)
                edit->setText(stored);
        });
    }
    local->addLayout(grid);
    local->addWidget(problem);

    auto* testRow = new QHBoxLayout;
    QPushButton* test = actionButton(QStringLiteral("Test"),
                                     QStringLiteral("Asks the server whether it is there."), this);
    test->setObjectName(QStringLiteral("testLocalModel"));
    QLabel* answer = noteLabel(QString(), this);
    answer->setObjectName(QStringLiteral("localModelAnswer"));
    testRow->addWidget(test, 0, Qt::AlignLeft);
    testRow->addWidget(answer, 1);
    local->addLayout(testRow);
    connect(test, &QPushButton::clicked, this, [this, test, answer] {
        // The button stays disabled and the answer reads "Asking…" until the model's callback
        // runs.
        test->setEnabled(false);
        setLabelText(answer, QStringLiteral("Asking…"));
        // The QPointer copies become null if the label or button is deleted before the answer
        // arrives, so the callback checks each before using it.
        const QPointer<QLabel> guard(answer);
        const QPointer<QPushButton> button(test);
        model_.aiAvailability([guard, button](AIAvailability availability) {
            if (guard)
                setLabelText(guard, availabilityAnswer(availability));
            if (button)
                button->setEnabled(true);
        });
    });
}

// The metrics file for Prometheus: a switch, the file with a button to change it, and why the
// last write failed.
void SettingsChecksPage::addMetricsFile() {
    QVBoxLayout* metrics =
        addSection(QStringLiteral("Metrics for Prometheus"), QStringLiteral("metrics"));
    // The switch reads as on whenever a file is set. Turning it on stores nothing itself: it opens
    // the chooser, and only a chosen file sets the preference. Turning it off resets the file only
    // when one is set.
    QCheckBox* toggle = addToggle(
        metrics, QStringLiteral("Write metrics for Prometheus"),
        [this] { return model_.prefs().metricsFile.has_value(); },
        [this](bool on) {
            if (on)
                chooseMetricsFile(); // switched on once a file is chosen
            else if (model_.prefs().metricsFile)
                model_.editPrefs([](WatchPreferences& p) { p.metricsFile.reset(); });
        });
    toggle->setObjectName(QStringLiteral("writeMetrics"));
    addNote(metrics, QStringLiteral("After every check the file is replaced with the backups' "
                                    "state in Prometheus's format. Point node_exporter's textfile "
                                    "collector at its folder."));

    // The file row is shown only while a file is chosen, and the field is rewritten only when its
    // text differs from the stored path.
    auto* fileRow = new QWidget(this);
    fileRow->setObjectName(QStringLiteral("metricsFileRow"));
    auto* row = new QHBoxLayout(fileRow);
    row->setContentsMargins(0, 0, 0, 0);
    // Read-only, so the whole path can be scrolled through and copied as it is.
    auto* file = new QLineEdit(fileRow);
    file->setObjectName(QStringLiteral("metricsFile"));
    file->setAccessibleName(QStringLiteral("Metrics file"));
    file->setReadOnly(true);
    row->addWidget(file, 1);
    QPushButton* change = actionButton(QStringLiteral("Change…"),
                                       QStringLiteral("Chooses another metrics file."), fileRow);
    change->setObjectName(QStringLiteral("changeMetricsFile"));
    change->setAccessibleName(QStringLiteral("Change metrics file"));
    row->addWidget(change);
    metrics->addWidget(fileRow);
    connect(change, &QPushButton::clicked, this, &SettingsChecksPage::chooseMetricsFile);

    QLabel* problem = problemLabel(QString(), this);
    problem->setObjectName(QStringLiteral("metricsFileProblem"));
    metrics->addWidget(problem);
    QLabel* suffix = warningLabel(
        QStringLiteral("node_exporter reads only files whose names end in .prom."), this);
    suffix->setObjectName(QStringLiteral("metricsFileSuffix"));
    metrics->addWidget(suffix);

    onRefresh([this, fileRow, file, problem, suffix] {
        const auto& chosen = model_.prefs().metricsFile;
        fileRow->setVisible(chosen.has_value());
        const QString path = QString::fromStdString(chosen.value_or(""));
        if (file->text() != path)
            file->setText(path);
        // The write problem from the model is shown with a fixed prefix, and hidden when there is
        // none.
        const auto failed = model_.metricsFileProblem();
        setLabelText(problem, failed ? QStringLiteral("Couldn't write this file: ") +
                                           displayText(*failed) + QLatin1Char('.')
                                     : QString());
        problem->setVisible(failed.has_value());
        // The suffix warning shows only for a chosen file not ending in ".prom": "/tmp/m.txt"
        // shows it, "/tmp/m.prom" does not.
        suffix->setVisible(chosen && !chosen->ends_with(".prom"));
    });
}

// One metrics chooser at a time, as with the folder chooser; it also deletes itself when closed.
void SettingsChecksPage::chooseMetricsFile() {
    if (metricsChooser_) {
        metricsChooser_->raise();
        metricsChooser_->activateWindow();
        return;
    }
    metricsChooser_ =
        new QFileDialog(this, QStringLiteral("Choose the file to write the metrics to"));
    metricsChooser_->setAttribute(Qt::WA_DeleteOnClose);
    // Save mode with AnyFile lets a file that doesn't exist yet be named.
    metricsChooser_->setAcceptMode(QFileDialog::AcceptSave);
    metricsChooser_->setFileMode(QFileDialog::AnyFile);
    // The file is replaced at every check anyway; asking first would also need a modal question.
    metricsChooser_->setOption(QFileDialog::DontConfirmOverwrite);
    metricsChooser_->setOption(QFileDialog::DontUseNativeDialog);
    metricsChooser_->setNameFilter(QStringLiteral("Prometheus metrics (*.prom)"));
    // A name typed without a suffix gets ".prom", so "metrics" becomes "metrics.prom".
    metricsChooser_->setDefaultSuffix(QStringLiteral("prom"));
    metricsChooser_->setLabelText(QFileDialog::Accept, QStringLiteral("Write Here"));
    // The folder Debian's node_exporter reads, when there is one.
    const auto& current = model_.prefs().metricsFile;
    const QString collector = QStringLiteral("/var/lib/prometheus/node-exporter");
    // With a file already set, the dialog opens on that file. Otherwise it opens in the collector
    // folder if it exists, else the home folder, with "quorvane.prom" preselected.
    if (current)
        metricsChooser_->selectFile(QString::fromStdString(*current));
    else if (QDir(collector).exists())
        metricsChooser_->setDirectory(collector);
    else
        metricsChooser_->setDirectory(QDir::homePath());
    if (!current)
        metricsChooser_->selectFile(QStringLiteral("quorvane.prom"));
    connect(metricsChooser_, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
        // The cleaned path is stored, and the switch shows on once a refresh reads the new
        // preference.
        const std::string path = QDir::cleanPath(chosen).toStdString();
        model_.editPrefs([path](WatchPreferences& p) { p.metricsFile = path; });
    });
    // A chooser closed without a file leaves the switch as the preferences say.
    connect(metricsChooser_, &QFileDialog::rejected, this, &SettingsPage::refresh);
    metricsChooser_->open();
}

} // namespace quorvane
