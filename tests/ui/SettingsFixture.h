#pragma once

// A settings window over a model on a simulated Mac (see UiFixture), with helpers to find its
// controls and to tell whether a change saved and started a check.

#include "UiFixture.h"

#include "ui/SettingsPage.h"
#include "ui/SettingsWindow.h"

#include <QTest>

#include <functional>
#include <memory>

namespace quorvane::testing {

class SettingsWindowTest : public UiFixture {
protected:
    std::unique_ptr<SettingsWindow> window;

    void TearDown() override { SettingsTabRequests::instance().clearPending(); }

    SettingsWindow& open() {
        window = std::make_unique<SettingsWindow>(*model, [this] { return now; });
        window->show();
        settle();
        return *window;
    }
    // Shown on its own tab's page, whichever tab is selected.
    static bool shown(QWidget* widget) {
        QWidget* page = widget;
        while (page && !qobject_cast<SettingsPage*>(page))
            page = page->parentWidget();
        return page && widget->isVisibleTo(page);
    }
    template <typename T> T* control(const QString& name) {
        T* found = named<T>(*window, name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Waits until every check started so far has been folded in.
    void waitForQuiet() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return model->checksRunning() == 0; }, 10000));
    }
    // Runs `change` and reports whether it saved and started a check.
    bool savesAndChecks(const std::function<void()>& change) {
        waitForQuiet();
        const std::size_t before = script->calls();
        change();
        const bool started = QTest::qWaitFor([&] { return script->calls() > before; }, 5000);
        waitForQuiet();
        return started;
    }
};

} // namespace quorvane::testing
