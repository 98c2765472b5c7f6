#pragma once

#include "session/jobs/trim_operation.h"
#include "session/jobs/trim_rule.h"

#include <QDialog>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qv52l::ui {

// The offset trim of the module window: one row per channel, ticked to take part, with
// the reference, how settled counts, and the live readings with a stability mark while
// the trim runs; at the end the means, the offsets and a verdict per channel. It only
// shows: the window runs the trim on its session.
class TrimDialog : public QDialog {
  Q_OBJECT

 public:
  enum Column {
    ChannelColumn,
    ReadingColumn,
    StabilityColumn,
    MeanBeforeColumn,
    OldOffsetColumn,
    NewOffsetColumn,
    MeanAfterColumn,
    VerdictColumn,
    ColumnCount
  };

  explicit TrimDialog(QWidget* parent = nullptr);

  // Channels 0..15, in order.
  [[nodiscard]] QList<int> tickedChannels() const;
  void tick(const QList<int>& channels);
  // Channels switched off in the module (0..15): "全选" leaves them out and their rows
  // say so. A trim that finds more of them says so the same way.
  void setSwitchedOff(const QList<int>& channels);
  [[nodiscard]] const QList<int>& switchedOff() const { return off_; }
  // The reference as typed; nothing when it is not a temperature an offset can reach.
  [[nodiscard]] std::optional<double> reference() const;
  [[nodiscard]] session::TrimSettings settings() const;

  // While it runs the ticks and settings are fixed and "停止" replaces "开始".
  void showRunning(bool running);
  [[nodiscard]] bool running() const { return running_; }
  void showChannels(const QList<session::ChannelTrim>& channels, session::TrimPhase phase,
                    const session::TrimSettings& settings);
  void showSummary(const QString& text);
  // The old offsets are being put back: nothing is left to stop.
  void showRestoring();
  [[nodiscard]] QString cellText(int channel, Column column) const;

  // How a channel ended and what the module holds, in the window's words ("已校准",
  // "读数未跟随，已恢复原偏移值", "写入后线路中断，未能恢复原偏移值，模块中可能仍为 0.9").
  // A channel that did not settle says its spread against the band `spread`.
  [[nodiscard]] static QString verdictText(const session::ChannelTrim& trim,
                                           const session::TrimSettings& settings);

  QTableWidget* table = nullptr;
  QLineEdit* referenceEdit = nullptr;
  QSpinBox* samplesBox = nullptr;
  QDoubleSpinBox* stableBox = nullptr;
  QDoubleSpinBox* settleBox = nullptr;
  QPushButton* allButton = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* closeButton = nullptr;
  QLabel* stateLabel = nullptr;

 signals:
  void startRequested();
  void stopRequested();

 private:
  void setCell(int channel, Column column, const QString& text);

  bool running_ = false;
  QList<int> off_;
};

}  // namespace qv52l::ui
