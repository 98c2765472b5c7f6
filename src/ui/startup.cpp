#include "ui/startup.h"

#include "ui/classic/main_window.h"
#include "ui/classic/splash_window.h"

namespace qv52l {

bool Module1::SplashActive = false;

Module1::Module1(MainWindowFactory makeMainWindow, QObject* parent)
    : QObject(parent), makeMainWindow_(std::move(makeMainWindow)) {}

Module1::~Module1() = default;

void Module1::Main() {
  SplashActive = true;
  splash_ = std::make_unique<frmSplash>([this] { showMainWindow(); });
  connect(splash_.get(), &frmSplash::closed, this, &Module1::windowClosed);
  splash_->show();
}

void Module1::showMainWindow() {
  mainRequested_ = true;
  if (!main_) {
    main_ = makeMainWindow_();
    connect(main_.get(), &frmMain::unloadedSignal, this, &Module1::windowClosed);
  }
  main_->show();
}

void Module1::windowClosed() {
  const bool splashOpen = splash_ && splash_->isVisible();
  // A main window that has been asked for counts until it has unloaded, also while
  // its load is still running behind the splash.
  const bool mainAlive = mainRequested_ && main_ && !main_->unloaded();
  if (!splashOpen && !mainAlive) emit finished();
}

}  // namespace qv52l
