/*
 * Small shared helpers that build setting references and named push buttons for the module
 * window's files.
 */
#include "ui/module/module_window_parts.h"

#include "ui/module/channel_table_model.h"

#include <QPushButton>

namespace qv52l::ui {

using session::SettingRef;

namespace parts {

// Module-scope settings give one reference with kNoChannel; every other readable setting gives one
// reference per channel, numbered from 0 up to ChannelTableModel::kChannels minus one.
QList<SettingRef> readableSettings() {
  QList<SettingRef> refs;
  for (const session::Setting& setting : session::settingsTable()) {
    if (!setting.readable) continue;
    if (setting.scope == session::Scope::Module) {
      refs.append({&setting, session::kNoChannel});
    } else {
      for (int ch = 0; ch < ChannelTableModel::kChannels; ++ch) refs.append({&setting, ch});
    }
  }
  return refs;
}

SettingRef moduleSetting(const char* name) {
  return {session::findSetting(name), session::kNoChannel};
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // The object name is what tests look the button up by.
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace parts

}  // namespace qv52l::ui
