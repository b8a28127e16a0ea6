#include "model/Background.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvane {

namespace background {

namespace {

std::atomic<int> runningWork{0};

} // namespace

void started() {
    ++runningWork;
}

void ended() {
    --runningWork;
}

int running() {
    return runningWork.load();
}

void lowerPriority() {
    // On Linux the nice value is per thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

} // namespace background

int leaveRunningWork(int status) {
    if (background::running() == 0)
        return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace quorvane
