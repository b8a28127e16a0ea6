/*
 * Builds the General settings tab: toggles for starting at login and for the daily update check,
 * notes on what the app sends, a version row with a manual check button, and a line showing what
 * the last check found. Each control is made once in the constructor and paired with an onRefresh
 * closure, so the page's refresh copies the model's current state into it. The constructor ends
 * with finish(), which runs the first refresh. The update result is a pair of fixed widgets that
 * are shown or hidden, not rebuilt.
 */
#include "ui/SettingsGeneral.h"
#include "ui/PlainText.h"
#include "ui/UpdateLine.h"

#include "model/AppModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvane {

// Takes the host part of the feed URL macro set at build time. When that value has no host, for
// example when it is empty, the note falls back to a generic phrase, so it still names a source.
QString updateFeedHost() {
    const QString host = QUrl(QStringLiteral(QUORVANE_UPDATE_FEED_URL)).host();
    return host.isEmpty() ? QStringLiteral("the maker's web site") : host;
}

SettingsGeneralPage::SettingsGeneralPage(AppModel& model, Clock clock, QWidget* parent)
    : SettingsPage(model, std::move(clock), parent) {
    QVBoxLayout* general = addSection(QStringLiteral("General"), QStringLiteral("general"));

    addToggle(
        general, QStringLiteral("Open Quorvane Ombrel when you log in"),
        [&model] { return model.startsAtLogin(); },
        [&model](bool on) { model.setStartAtLogin(on); })
        ->setObjectName(QStringLiteral("startAtLogin"));
    addNote(general, QStringLiteral("So backups are watched all the time, not only when you "
                                    "remember to open the app."));

    addToggle(
        general, QStringLiteral("Check for a new version once a day"),
        [&model] { return model.prefs().updatesAutomatically(); },
        [&model](bool on) {
            model.editPrefs([on](WatchPreferences& p) { p.autoCheckUpdates = on; });
        })
        ->setObjectName(QStringLiteral("autoCheckUpdates"));
    // The text is joined as std::string so that thisMachine's wording can be spliced in, then
    // converted; %1 is filled afterwards with the feed host.
    addNote(general,
            QString::fromStdString("The check fetches one small file from %1. It sends nothing "
                                   "about you or " +
                                   thisMachine(model.mac().kind) +
                                   ". A new version only opens its download page; nothing "
                                   "installs by itself.")
                .arg(updateFeedHost()));

    auto* versionRow = new QHBoxLayout;
    const QString version = QStringLiteral("Version ") + AppModel::appVersion();
    versionRow->addWidget(plainLabel(version, this));
    versionRow->addStretch();
    QPushButton* check = actionButton(QStringLiteral("Check for Updates"), {}, this);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    versionRow->addWidget(check);
    general->addLayout(versionRow);
    connect(check, &QPushButton::clicked, this, [&model] { model.checkForUpdate(true); });
    // While a check runs, the button shows the busy wording and is disabled, so it cannot be
    // clicked again until the model stops reporting a check. Its accessible name follows the text.
    onRefresh([check, &model] {
        const QString text = updateButtonText(model.updateChecking());
        check->setText(text);
        check->setAccessibleName(text);
        check->setEnabled(!model.updateChecking());
    });

    addUpdateLine(general);

    general->addSpacing(10);
    addNote(general,
            QStringLiteral("Quorvane Ombrel only reads. It never starts, stops, mounts, deletes or "
                           "changes a backup. It sends only the phone alerts and heartbeat pings "
                           "you turn on and, once a day unless you turn it off, the update check."))
        ->setObjectName(QStringLiteral("onlyReads"));
    // Must come after every section: it adds the bottom stretch and runs the first refresh, which
    // fills all the controls registered above.
    finish();
}

// What the last update check found: a newer version with its download button, a failure, or
// "latest"; nothing before the first check.
void SettingsGeneralPage::addUpdateLine(QVBoxLayout* to) {
    auto* available = new QWidget(this);
    available->setObjectName(QStringLiteral("updateAvailable"));
    auto* row = new QHBoxLayout(available);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* text = plainLabel(QString(), available);
    row->addWidget(text, 1);
    QPushButton* download = actionButton(QStringLiteral("Download"), {}, available);
    download->setObjectName(QStringLiteral("download"));
    row->addWidget(download);
    connect(download, &QPushButton::clicked, this, [this] { model_.openUpdateDownload(); });
    QLabel* quiet = noteLabel(QString(), this);
    quiet->setObjectName(QStringLiteral("updateNote"));
    to->addWidget(available);
    to->addWidget(quiet);

    // When nothing is available, the old download text is left as it is, because the whole row is
    // hidden then. Each part is shown only while its text is non-empty, so both stay hidden until
    // updateLineText returns some text.
    onRefresh([this, available, text, quiet] {
        const UpdateLineText line = updateLineText(model_.update());
        if (!line.available.isEmpty())
            setLabelText(text, line.available);
        available->setVisible(!line.available.isEmpty());
        setLabelText(quiet, line.note);
        quiet->setVisible(!line.note.isEmpty());
    });
}

} // namespace quorvane
