#pragma once

#include <QSettings>

#include <memory>

namespace qv52l {

// The per-user settings file, named after the running executable: on Linux
// $XDG_CONFIG_HOME/<name>/<name>.conf. Section [Config] holds the port panel's saved
// values, [Ports] the port pins.
std::unique_ptr<QSettings> userSettings();

}  // namespace qv52l
