#pragma once

#include "model/Clock.h"

#include <QString>

#include <functional>

namespace quorvane {

class AppModel;

// What the status menu's parts need besides the model: the time for actions that set a date,
// the opener of the application's windows by identifier, and the way to end the application.
struct UiContext {
    AppModel& model;
    Clock clock;
    std::function<void(const QString& identifier)> openWindow;
    std::function<void()> quit;
};

} // namespace quorvane
