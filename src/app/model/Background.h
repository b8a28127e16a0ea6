#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <thread>
#include <utility>

namespace quorvane {

namespace background {

// Counts the work running now, from its start until its result is queued.
void started();
void ended();
// How many pieces of work are running.
int running();
// Lowers the calling thread's priority, as for utility work.
void lowerPriority();

// Runs `work` on a low-priority thread of its own that nothing ever waits for, and hands its
// result to `done(receiver, result)` on the main thread, queued, unless the receiver is gone by
// then. `work` must own everything it touches (copies, never the receiver): the process may end
// while it runs.
template <class Receiver, class Work, class Done>
void run(Receiver* receiver, Work work, Done done) {
    started();
    std::thread([guard = QPointer<Receiver>(receiver), work = std::move(work),
                 done = std::move(done)]() mutable {
        lowerPriority();
        auto result = work();
        // The guard is only read on the main thread, where the receiver lives and dies.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard)
                    done(*guard, std::move(result));
            },
            Qt::QueuedConnection);
        ended();
    }).detach();
}

} // namespace background

// Ends the process at once with `status` when background work is still running, so that exit
// never waits for it (nor tears down what it may still use); returns `status` otherwise. Called
// once the event loop has ended: every state file is saved whole whenever it changes, so there
// is nothing left to write.
int leaveRunningWork(int status);

} // namespace quorvane
