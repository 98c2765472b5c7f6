#pragma once

#include <QDialog>
#include <QList>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qv52l::ui {

// The commissioning report of the module window: which modules it covers, the PDF to
// write, the minutes of the stability check and the engineer's name; a progress bar and
// "停止" while the check runs. It only shows: the window collects and writes.
class ReportDialog : public QDialog {
  Q_OBJECT

 public:
  // `bus`: the stations are the modules ticked in the bus panel, not the connected one.
  ReportDialog(const QList<int>& stations, bool bus, QWidget* parent = nullptr);

  [[nodiscard]] QList<int> stations() const { return stations_; }
  [[nodiscard]] bool bus() const { return bus_; }
  [[nodiscard]] QString path() const;
  void setPath(const QString& path);
  [[nodiscard]] double minutes() const;
  [[nodiscard]] QString engineer() const;

  void showRunning(bool running);
  [[nodiscard]] bool running() const { return running_; }
  void showProgress(double fraction);
  void showSummary(const QString& text);

  QLabel* scopeLabel = nullptr;
  QLineEdit* fileEdit = nullptr;
  QPushButton* browseButton = nullptr;
  QDoubleSpinBox* minutesBox = nullptr;
  QLineEdit* engineerEdit = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* stateLabel = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* closeButton = nullptr;

 signals:
  // "浏览..." was pressed: the window asks for the file and calls setPath().
  void browseRequested();
  void startRequested();
  void stopRequested();

 private:
  QList<int> stations_;
  bool bus_ = false;
  bool running_ = false;
};

}  // namespace qv52l::ui
