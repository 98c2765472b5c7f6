#pragma once

// Shared pieces of the widget tests: a private settings folder, a message recorder in
// place of modal boxes, and a main window over a given serial library.

#include "protocol/user_message.h"
#include "serial/user_settings.h"
#include "ui/classic/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace qv52l::test {

struct MessageRecorder {
  std::vector<UserMessage> messages;
  MessageSink sink() {
    return [this](const UserMessage& message) { messages.push_back(message); };
  }
};

// Writes `[Config]` values; an invalid QVariant removes the key.
inline void writeSettings(const QString& group, const QVariantMap& values) {
  const auto settings = userSettings();
  settings->beginGroup(group);
  settings->remove(QString());
  for (auto it = values.begin(); it != values.end(); ++it) settings->setValue(it.key(), it.value());
  settings->endGroup();
  settings->sync();
}

// The module window's starting point against an emulator: its device pinned as the only
// port, COM1 at 9600, no saved module-window settings.
inline void pinModuleEmulator(const std::string& path) {
  writeSettings(QStringLiteral("Ports"),
                {{"AutoNumber", false}, {"COM1", QString::fromStdString(path)}});
  writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "5"}});
  writeSettings(QStringLiteral("Module"), {});
}

inline QString savedConfig(const QString& key) {
  return userSettings()->value(QStringLiteral("Config/") + key).toString();
}

// A shown (so loaded) main window whose boxes go to `recorder`.
inline std::unique_ptr<frmMain> loadedWindow(SerialLibrary& library, MessageRecorder& recorder) {
  auto window = std::make_unique<frmMain>(library, steadyTickSource());
  window->setMessageSink(recorder.sink());
  window->show();
  return window;
}

// The port panel's enabled states as a bit string: ComboPort, cmdOpenPort, cmdClosePort,
// Combt, StopBit, Parity, Command1.
inline QString panelState(const frmMain& w) {
  const auto bit = [](const QWidget* x) {
    return x->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
  };
  return QString() + bit(w.ComboPort) + bit(w.cmdOpenPort) + bit(w.cmdClosePort) + bit(w.Combt) +
         bit(w.StopBit) + bit(w.Parity) + bit(w.Command1);
}

inline QStringList entries(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

}  // namespace qv52l::test

// A main() that points the per-user settings at a fresh folder before anything reads
// them, so that no test ever sees or changes the real ones.
#define QV52L_UI_TEST_MAIN(TestClass)                                                            \
  int main(int argc, char** argv) {                                                              \
    QTemporaryDir configHome;                                                                    \
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());                                      \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);                                                                \
    QApplication::setQuitOnLastWindowClosed(false);                                              \
    QTEST_SET_MAIN_SOURCE_PATH                                                                   \
    TestClass test;                                                                              \
    return QTest::qExec(&test, argc, argv);                                                      \
  }
