#pragma once

// The environment a test starts the application (and the programs around it) in: its own home,
// settings, data, cache and runtime folders under `dir`, fixed time zone and locale, and never
// the machine's own buses.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace quorvane::testing {

// `sessionBus`: the address of the test's own session bus; none: a bus that is not there.
inline QProcessEnvironment privateEnvironment(const QTemporaryDir& dir,
                                              const QString& sessionBus = {}) {
    for (const char* folder : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(dir.filePath(folder));
    QFile::setPermissions(dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("TZ", "Europe/Berlin");
    env.insert("LANG", "en_US.UTF-8");
    env.insert("LC_ALL", "en_US.UTF-8");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-system-bus"));
    env.insert("DBUS_SESSION_BUS_ADDRESS",
               sessionBus.isEmpty() ? "unix:path=" + dir.filePath("no-session-bus") : sessionBus);
    if (const QString asan = qEnvironmentVariable("ASAN_OPTIONS"); !asan.isEmpty())
        env.insert("ASAN_OPTIONS", asan);
    return env;
}

} // namespace quorvane::testing
