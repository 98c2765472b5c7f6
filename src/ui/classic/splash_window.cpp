#include "ui/classic/splash_window.h"

#include "build_config.h"
#include "ui/classic/caption_frame.h"
#include "ui/classic/shell_open.h"
#include "ui/classic/splash_picture.h"
#include "ui/startup.h"
#include "ui/ui_fonts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace qv52l {

namespace {
constexpr int kClientWidth = 12015;
constexpr int kClientHeight = 10680;
}  // namespace

frmSplash::frmSplash(std::function<void()> showMainWindow, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool),
      showMainWindow_(std::move(showMainWindow)),
      picture_(ui::splashPicture()) {
  setObjectName(QStringLiteral("frmSplash"));
  // A tool window would not count for the program's life; this one does.
  setAttribute(Qt::WA_QuitOnClose, true);
  setFont(ui::songFont(9));
  setFixedSize(ui::twips(kClientWidth), ui::twips(kClientHeight));

  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(kTickMs);
  connect(&Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

  Frame1 = new ui::CaptionFrame(QStringLiteral("版权信息"), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Frame1->setGeometry(0, ui::twips(9630), ui::twips(12030), ui::twips(1005));
  Frame1->setMouseTracking(true);
  Frame1->installEventFilter(this);

  Label1 = new QLabel(Frame1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(ui::twips(135), ui::twips(270), ui::twips(7260), ui::twips(285));
  Label1->setFont(ui::songFont(9));
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The label has no pointer handlers of its own; its events stay with it.
  Label1->setAttribute(Qt::WA_NoMousePropagation);

  labURL = new QLabel(QString::fromUtf8(build::kMakerUrl), Frame1);
  labURL->setObjectName(QStringLiteral("labURL"));
  labURL->setFont(ui::songFont(9));
  labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labURL->move(ui::twips(5190), ui::twips(540));
  labURL->adjustSize();
  labURL->setCursor(Qt::PointingHandCursor);
  labURL->setMouseTracking(true);
  labURL->installEventFilter(this);

  Form_Load();
}

void frmSplash::Form_Load() {
  Label1->setText(QStringLiteral("QV52-L 温度变送模块调试软件 Ostrevo") + QStringLiteral(" ") +
                  QStringLiteral("V1.0"));
}

void frmSplash::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
  activateWindow();
  // Some window managers do not hand a new frameless window the focus; the first show
  // counts as the splash's activation so that the start never waits on one.
  Form_Activate();
}

bool frmSplash::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Form_Activate();
  return QWidget::event(event);
}

void frmSplash::Form_Activate() {
  if (Module1::SplashActive) {
    if (!Timer1.isActive()) Timer1.start();
  } else {
    Timer1.stop();
  }
}

void frmSplash::Timer1_Timer() {
  ++SplashTicks;
  if (SplashTicks == kShowMainTick) {
    Module1::SplashActive = false;
    // The splash waits, without ticking, until the main window has loaded: a timer's
    // tick is never delivered while its handler runs, also when the load shows a box.
    if (showMainWindow_) showMainWindow_();
  } else if (SplashTicks == kCloseTick) {
    Timer1.stop();
    SplashTicks = 0;
    close();
  }
}

void frmSplash::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

void frmSplash::mousePressEvent(QMouseEvent* event) { event->accept(); }

void frmSplash::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  Timer1.stop();
  close();
}

void frmSplash::setLinkColor(const QColor& color) {
  QPalette palette = labURL->palette();
  palette.setColor(QPalette::WindowText, color);
  labURL->setPalette(palette);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == labURL) {
    if (type == QEvent::MouseMove) {
      setLinkColor(QColor(0, 0, 255));
      return true;
    }
    if (type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      ModOpenFile::ShellOpen(labURL->text(), QString(), ModOpenFile::kShowNoActivate);
      return true;
    }
    if (type == QEvent::MouseButtonPress) return true;
  } else if (watched == Frame1) {
    if (type == QEvent::MouseMove) {
      setLinkColor(QColor(0, 0, 0));
      return true;
    }
    // The strip has no click of its own; a click there is not a click on the picture.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void frmSplash::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  // Hidden before anyone hears of it, so that the splash no longer counts as open.
  hide();
  emit closed();
}

}  // namespace qv52l
