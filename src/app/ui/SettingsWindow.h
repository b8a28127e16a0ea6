#pragma once

#include "ui/SettingsTab.h"

#include "model/Clock.h"

#include <QWidget>

namespace quorvane {

class AppModel;
class SettingsView;

// The window "Quorvane Ombrel Settings". It switches tabs on a request from the status menu
// while open, and takes a request made before it was shown when it appears.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(AppModel& model, Clock clock, QWidget* parent = nullptr);

    SettingsView& view() const { return *view_; }

public slots:
    void showTab(quorvane::SettingsTab tab);

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsView* view_;
};

} // namespace quorvane
