#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QLocalServer;

namespace quorvane {

// One normal-mode process per state folder. The first process takes a lock named for the
// folder among the user's runtime files and listens on a local socket beside it; a later one
// finds the lock taken, asks the first to show its status panel and ends, writing nothing.
// The kernel drops the lock with the process that held it, so a crash leaves nothing stale.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // No folder (nowhere to keep state): nothing to guard, the process runs.
    explicit SingleInstance(const std::optional<std::filesystem::path>& stateFolder,
                            QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this process is the one that runs.
    bool isPrimary() const { return primary_; }
    // For a later process: asks the running one to show itself, then calls `done` once, when
    // the request is delivered or failed, or after `deadlineMs` at the latest.
    void handOver(int deadlineMs, std::function<void()> done);

signals:
    // Another launch asked this process to show its status panel.
    void activationRequested();

private:
    void listen();

    bool primary_ = true;
    int lockFile_ = -1;
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace quorvane
