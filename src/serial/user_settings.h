#pragma once

#include <QSettings>

#include <memory>

namespace qv52l {

// The per-user settings file, named after the running executable: on Linux
// $XDG_CONFIG_HOME/<name>/<name>.conf. Section [Config] holds the port panel's saved
// values, [Ports] the port pins.
std::unique_ptr<QSettings> userSettings();

// Makes userSettings() open the file of `program` instead of the running executable's:
// the command line shares the window's file, so that COMn names the same port in both.
// Called once, before anything reads a setting.
void shareUserSettingsOf(const QString& program);

}  // namespace qv52l
