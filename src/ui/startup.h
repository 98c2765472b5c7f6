#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace qv52l {

class frmMain;
class frmSplash;

// The program's start: the splash first, the main window from its 15th tick on. The
// program lives while either window is open, or the main window is still loading.
class Module1 : public QObject {
  Q_OBJECT

 public:
  // True from the start until the splash shows the main window.
  static bool SplashActive;

  using MainWindowFactory = std::function<std::unique_ptr<frmMain>()>;

  explicit Module1(MainWindowFactory makeMainWindow, QObject* parent = nullptr);
  ~Module1() override;

  Module1(const Module1&) = delete;
  Module1& operator=(const Module1&) = delete;

  // The startup routine: shows the splash, not modally, and returns.
  void Main();

  [[nodiscard]] frmSplash* splash() const { return splash_.get(); }
  [[nodiscard]] frmMain* mainWindow() const { return main_.get(); }

 signals:
  // Every window is closed and none is coming: the program ends.
  void finished();

 private:
  void showMainWindow();
  void windowClosed();

  MainWindowFactory makeMainWindow_;
  std::unique_ptr<frmSplash> splash_;
  std::unique_ptr<frmMain> main_;
  bool mainRequested_ = false;
};

}  // namespace qv52l
