/*
 * Keeps one normal-mode process per state folder by pairing an exclusive, non-blocking flock on a
 * lock file with a local socket server beside it. The constructor derives both paths from a hash
 * of the folder, tries the lock, and calls listen() unless another process already holds it; in
 * that case the process marks itself non-primary. A non-primary process then calls handOver, which
 * connects to the socket, writes the show request and calls its callback exactly once. The
 * listener reads at most one short request per connection and emits activationRequested only for
 * an exact match.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace quorvane {

namespace {

// What a later launch sends, and the most the running process reads from one connection.
constexpr char showRequest[] = "show\n";
// Bounds a single read. A peer that sends more than this without a newline is read once and cut
// off, rather than buffered without end.
constexpr qint64 longestRequest = 64;

// The runtime files of one state folder: "<runtime>/quorvane-ombrel-<hash of the folder>".
QString runtimeBase(const std::filesystem::path& stateFolder) {
    // With no runtime location this returns an empty string, and the constructor then guards
    // nothing.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    std::error_code error;
    // Canonical form makes different spellings of the same folder hash alike; if that fails, the
    // lexical normal form is used instead.
    std::filesystem::path folder = std::filesystem::weakly_canonical(stateFolder, error);
    if (error)
        folder = stateFolder.lexically_normal();
    // Only the first 16 hex characters of the SHA-256 digest are kept, which keeps the file names
    // short.
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(folder.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return runtime + QStringLiteral("/quorvane-ombrel-") + QString::fromLatin1(hash);
}

} // namespace

SingleInstance::SingleInstance(const std::optional<std::filesystem::path>& stateFolder,
                               QObject* parent)
    : QObject(parent) {
    if (!stateFolder)
        return;
    const QString base = runtimeBase(*stateFolder);
    if (base.isEmpty())
        return;
    const QByteArray lockPath = (base + QStringLiteral(".lock")).toLocal8Bit();
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process starts
    // with exec. Mode 0600 restricts the file to its owner.
    lockFile_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock that cannot be made guards nothing; the application runs as it did before.
    if (lockFile_ < 0)
        return;
    socketPath_ = base + QStringLiteral(".socket");
    // flock is retried when a signal interrupts it, so EINTR is never mistaken for contention.
    int locked;
    do
        locked = ::flock(lockFile_, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    // Only EWOULDBLOCK, meaning another process holds the lock, makes this process non-primary.
    // Any other flock failure leaves it primary and listening.
    if (locked != 0 && errno == EWOULDBLOCK) {
        primary_ = false;
        ::close(lockFile_);
        // Reset so that the destructor does not close the descriptor a second time.
        lockFile_ = -1;
        return;
    }
    listen();
}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
    // Closing the descriptor releases the lock for the next launch.
    if (lockFile_ >= 0)
        ::close(lockFile_);
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    // Restricts the socket to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that died; the lock says nobody listens on it.
    QLocalServer::removeServer(socketPath_);
    // If listening fails, the process still runs as primary but cannot be asked to show itself.
    if (!server_->listen(socketPath_))
        return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Drains every queued connection, since one signal may stand for several.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Waits for a whole line, or for more than the limit. Either way the peer gets one
                // read of at most 64 bytes and is then disconnected.
                if (peer->bytesAvailable() > longestRequest || peer->canReadLine()) {
                    const QByteArray request = peer->read(longestRequest);
                    peer->disconnectFromServer();
                    // Exact comparison: "show\n" followed by any further bytes does not match.
                    if (request == showRequest)
                        emit activationRequested();
                }
            });
        }
    });
}

void SingleInstance::handOver(int deadlineMs, std::function<void()> done) {
    // Shared so that the disconnect, error and deadline handlers all hold the same callback;
    // exchange empties it, so only the first of them calls it.
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    const auto once = [finish] {
        if (*finish)
            std::exchange(*finish, nullptr)();
    };
    auto* socket = new QLocalSocket(this);
    connect(socket, &QLocalSocket::connected, socket,
            [socket] { socket->write(showRequest, sizeof showRequest - 1); });
    connect(socket, &QLocalSocket::bytesWritten, socket, [socket] {
        // Disconnecting once everything is written raises disconnected, which ends the hand-over.
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromServer();
    });
    connect(socket, &QLocalSocket::disconnected, this, once);
    connect(socket, &QLocalSocket::errorOccurred, this, once);
    // The deadline ends the hand-over even if the server never answers.
    QTimer::singleShot(deadlineMs, this, once);
    // From the event loop, so even a failure reported at once finds the loop running.
    QTimer::singleShot(0, socket, [socket, path = socketPath_] { socket->connectToServer(path); });
}

} // namespace quorvane
