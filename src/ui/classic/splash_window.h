#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;

namespace qv52l {

namespace ui {
class CaptionFrame;
}

// The borderless start-up window: a picture with the product's rights strip at its
// foot. Its timer shows the main window at the 15th tick and closes the splash at the
// 20th; a click on the picture closes it at once.
class frmSplash : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTickMs = 100;
  static constexpr int kShowMainTick = 15;
  static constexpr int kCloseTick = 20;

  // `showMainWindow` shows the main window; its load runs inside the call.
  explicit frmSplash(std::function<void()> showMainWindow, QWidget* parent = nullptr);

  QTimer Timer1;
  std::int32_t SplashTicks = 0;
  ui::CaptionFrame* Frame1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* labURL = nullptr;

 signals:
  void closed();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Form_Load();
  void Form_Activate();
  void Timer1_Timer();
  void setLinkColor(const QColor& color);

  std::function<void()> showMainWindow_;
  QPixmap picture_;
  bool shownOnce_ = false;
};

}  // namespace qv52l
