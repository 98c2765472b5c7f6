/*
 * Builds the dialog that trims a module's channel offsets to a reference temperature, and shows
 * how each channel's trim goes. The constructor lays out a form for the reference and the settling
 * rules, a table with one row per channel whose first cell is a tick, and the buttons. Start and
 * Stop only emit startRequested and stopRequested; reference(), settings() and tickedChannels()
 * read what the user chose. showRunning, showChannels, showSummary and showRestoring fill the
 * table and the state line as reports arrive. Two pieces of state are shared: off_, the
 * switched-off channels that stay unticked and outside "all", and running_, which decides whether
 * a pending verdict shows blank.
 */
#include "ui/module/trim_dialog.h"

#include "device/register_map.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv52l::ui {

namespace {

// What the offset register holds, in degrees: a reference beyond it cannot be reached.
constexpr double kLowestReference = -3276.8;
constexpr double kHighestReference = 3276.7;
// Upper bound of the samples box, which allows from 2 to 1000 readings in a row.
constexpr int kMaxSamples = 1000;
// Upper bound of the settle time box in seconds: 86400 s is one day.
constexpr double kMaxSettleS = 86400.0;

// An absent value gives an empty cell rather than a zero, so a channel not yet read stays blank.
QString degrees(std::optional<double> value, int decimals) {
  return value ? QString::number(*value, 'f', decimals) : QString();
}

// The register holds tenths of a degree, so a value of -15 shows as "-1.5" and 123 as "12.3".
QString offsetText(std::optional<std::int16_t> tenths) {
  return tenths ? QString::number(*tenths / 10.0, 'f', 1) : QString();
}

// Why a channel has not settled (yet): too few readings in a row, or a run wider than
// the band.
QString unsettledText(const session::ChannelTrim& trim, const session::TrimSettings& settings) {
  // A run that is too short is reported first, and the spread only once the run is long enough.
  // For example, runLength 3 against samples 10 gives the run text filled with 3 and 10.
  if (trim.runLength < settings.samples) {
    return texts::kTrimRun.arg(trim.runLength).arg(settings.samples);
  }
  return texts::kTrimSpread.arg(QString::number(trim.runSpread, 'f', 1),
                                QString::number(settings.spread, 'g', 6));
}

// "未稳定 0.6>0.2" (spread against the band) or "未稳定 3/10" (readings in a row).
QString shortUnsettledText(const session::ChannelTrim& trim,
                           const session::TrimSettings& settings) {
  // Checks in the same order as unsettledText, so the short cell text and its full tip always name
  // the same cause.
  const QString how = trim.runLength < settings.samples
                          ? QStringLiteral("%1/%2").arg(trim.runLength).arg(settings.samples)
                          : QStringLiteral("%1>%2").arg(QString::number(trim.runSpread, 'f', 1),
                                                        QString::number(settings.spread, 'g', 6));
  return texts::kNotSettled + QLatin1Char(' ') + how;
}

QString switchedOffText(int channel) {
  return texts::kTrimSwitchedOff.arg(device::channelEntries().at(channel));
}

}  // namespace

TrimDialog::TrimDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("trimDialog"));
  setWindowTitle(texts::kTrimTitle);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(texts::kTrimIntro, this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  // The command line's defaults: 10 readings within 0.2 degrees, 120 s to get there.
  const session::TrimSettings defaults;
  referenceEdit = new QLineEdit(this);
  referenceEdit->setObjectName(QStringLiteral("referenceEdit"));
  samplesBox = new QSpinBox(this);
  samplesBox->setObjectName(QStringLiteral("samplesBox"));
  samplesBox->setRange(2, kMaxSamples);
  samplesBox->setValue(defaults.samples);
  samplesBox->setToolTip(texts::kSamplesTip);
  stableBox = new QDoubleSpinBox(this);
  stableBox->setObjectName(QStringLiteral("stableBox"));
  stableBox->setRange(0.0, 100.0);
  stableBox->setDecimals(2);
  stableBox->setSingleStep(0.1);
  stableBox->setValue(defaults.spread);
  stableBox->setToolTip(texts::kStableBandTip);
  settleBox = new QDoubleSpinBox(this);
  settleBox->setObjectName(QStringLiteral("settleBox"));
  settleBox->setRange(1.0, kMaxSettleS);
  settleBox->setDecimals(0);
  settleBox->setValue(defaults.withinS);
  settleBox->setSuffix(texts::kIntervalSuffix);
  settleBox->setToolTip(texts::kSettleTimeTip);
  auto* form = new QFormLayout;
  form->addRow(texts::kReference, referenceEdit);
  form->addRow(texts::kSamples, samplesBox);
  form->addRow(texts::kStableBand, stableBox);
  form->addRow(texts::kSettleTime, settleBox);
  layout->addLayout(form);

  // Row index equals channel number; every other method looks cells up as table->item(channel,
  // column) and relies on this.
  table = new QTableWidget(device::kChannelCount, ColumnCount, this);
  table->setObjectName(QStringLiteral("trimTable"));
  table->setHorizontalHeaderLabels({texts::kChannelColumn, texts::kReadingColumn,
                                    texts::kStabilityColumn, texts::kMeanBefore, texts::kOldOffset,
                                    texts::kNewOffset, texts::kMeanAfter, texts::kVerdictColumn});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    for (int column = 0; column < ColumnCount; ++column) {
      auto* item = new QTableWidgetItem;
      if (column == StabilityColumn) {
        item->setTextAlignment(Qt::AlignCenter);
      } else if (column != ChannelColumn && column != VerdictColumn) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
      table->setItem(channel, column, item);
    }
    QTableWidgetItem* tick = table->item(channel, ChannelColumn);
    tick->setText(device::channelEntries().at(channel));
    // The tick can be checked but not edited as text. showRunning swaps these flags to freeze the
    // ticks during a run.
    tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    tick->setCheckState(Qt::Unchecked);
  }
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(VerdictColumn, QHeaderView::Stretch);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A fixed row height lets the minimum height below be worked out exactly from the row count.
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Every channel in view: the ticks are the rows.
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          device::kChannelCount * table->verticalHeader()->defaultSectionSize() +
                          2 * table->frameWidth());
  // Every column in view as well: the headers' widths, and the verdict column wide
  // enough for a verdict that had to be undone (a longer one shows whole as its tip).
  int width = 2 * table->frameWidth() +
              fontMetrics().horizontalAdvance(texts::kTrimNotFollowed.arg(texts::kNotPutBack));
  // Adds the header width hints of the columns left of the verdict column, whose width was already
  // counted from the longest undone verdict.
  for (int column = 0; column < VerdictColumn; ++column) {
    width += table->horizontalHeader()->sectionSizeHint(column);
  }
  // The stability column grows to what a channel that has not settled shows.
  width += std::max(
      0, fontMetrics().horizontalAdvance(texts::kNotSettled + QStringLiteral(" 99.9>0.25")) + 12 -
             table->horizontalHeader()->sectionSizeHint(StabilityColumn));
  table->setMinimumWidth(width);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(table, 1);

  stateLabel = new QLabel(this);
  stateLabel->setObjectName(QStringLiteral("trimState"));
  stateLabel->setWordWrap(true);
  layout->addWidget(stateLabel);

  allButton = parts::button(texts::kTrimAll, "allButton", this);
  startButton = parts::button(texts::kStart, "startButton", this);
  // As the default button, Start is what Enter presses.
  startButton->setDefault(true);
  stopButton = parts::button(texts::kStop, "stopButton", this);
  closeButton = parts::button(texts::kClose, "closeButton", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(allButton);
  buttons->addStretch(1);
  for (QPushButton* b : {startButton, stopButton, closeButton}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // Sets the idle state: the inputs are on and Stop is off. With running false, showRunning
  // returns before it clears any cell.
  showRunning(false);

  // Toggles between none and every channel that is not switched off. Both lists are built in
  // ascending channel order, so comparing them detects "already all ticked".
  connect(allButton, &QPushButton::clicked, this, [this] {
    QList<int> every;
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      if (!off_.contains(channel)) every.append(channel);
    }
    tick(tickedChannels() == every ? QList<int>{} : every);
  });
  connect(startButton, &QPushButton::clicked, this, &TrimDialog::startRequested);
  connect(stopButton, &QPushButton::clicked, this, &TrimDialog::stopRequested);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

QList<int> TrimDialog::tickedChannels() const {
  QList<int> channels;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    // Returns the ticked channels in ascending order, which the all-button comparison depends on.
    if (table->item(channel, ChannelColumn)->checkState() == Qt::Checked) channels.append(channel);
  }
  return channels;
}

// Sets every row, so a channel left out of the list is unticked.
void TrimDialog::tick(const QList<int>& channels) {
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    table->item(channel, ChannelColumn)
        ->setCheckState(channels.contains(channel) ? Qt::Checked : Qt::Unchecked);
  }
}

// Replaces the whole switched-off list. A channel that is back on loses only the switched-off
// verdict; any other verdict in its cell stays.
void TrimDialog::setSwitchedOff(const QList<int>& channels) {
  off_ = channels;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    if (off_.contains(channel)) {
      table->item(channel, ChannelColumn)->setCheckState(Qt::Unchecked);
      setCell(channel, VerdictColumn, switchedOffText(channel));
    } else if (cellText(channel, VerdictColumn) == switchedOffText(channel)) {
      setCell(channel, VerdictColumn, {});
    }
  }
}

std::optional<double> TrimDialog::reference() const {
  bool number = false;
  // Trimmed text parsed as a number; anything unparsable, infinite or NaN gives no reference.
  const double value = referenceEdit->text().trimmed().toDouble(&number);
  // Outside the range the offset register can reach, for example 4000, there is no reference
  // either, so a run never starts with one it cannot meet.
  if (!number || !std::isfinite(value) || value < kLowestReference || value > kHighestReference) {
    return std::nullopt;
  }
  return value;
}

session::TrimSettings TrimDialog::settings() const {
  session::TrimSettings settings;
  // Only these three fields come from the boxes; the rest keep the defaults of TrimSettings.
  settings.samples = samplesBox->value();
  settings.spread = stableBox->value();
  settings.withinS = settleBox->value();
  return settings;
}

void TrimDialog::showRunning(bool running) {
  running_ = running;
  // While running, the inputs and the tick flags are frozen so the run's settings and channels
  // cannot change under it, and Stop is the only active button.
  for (QWidget* w : std::initializer_list<QWidget*>{referenceEdit, samplesBox, stableBox, settleBox,
                                                    allButton, startButton}) {
    w->setEnabled(!running);
  }
  stopButton->setEnabled(running);
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    table->item(channel, ChannelColumn)
        ->setFlags(running ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  }
  // Going idle keeps the last run's results on view; only a new run clears them.
  if (!running) return;
  // A new run: what the last one showed goes.
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    // Clears every column from the reading column to the end; the channel name and its tick are
    // left as they are.
    for (int column = ReadingColumn; column < ColumnCount; ++column) {
      setCell(channel, static_cast<Column>(column), {});
    }
    // The clearing above wiped the switched-off mark, so it is written back for those channels.
    if (off_.contains(channel)) setCell(channel, VerdictColumn, switchedOffText(channel));
  }
  stateLabel->setText(texts::kTrimSettling);
}

// Only the rows of the channels listed are updated; any other row keeps what it showed.
void TrimDialog::showChannels(const QList<session::ChannelTrim>& channels, session::TrimPhase phase,
                              const session::TrimSettings& settings) {
  for (const session::ChannelTrim& trim : channels) {
    const int c = trim.channel;
    // A channel the session found switched off shows only that verdict; its reading and trim cells
    // are not touched.
    if (trim.verdict == session::TrimVerdict::SwitchedOff) {
      // Left out of the next run and of "全选", as one the table knew to be off.
      if (!off_.contains(c)) off_.append(c);
      table->item(c, ChannelColumn)->setCheckState(Qt::Unchecked);
      setCell(c, VerdictColumn, switchedOffText(c));
      continue;
    }
    setCell(c, ReadingColumn, degrees(trim.lastReading, 1));
    // While it has not settled, how far it is from it: the engineer can widen the band or
    // wait, without waiting for the end.
    // Short in the cell, so that every column stays in view; whole as its tip.
    setCell(c, StabilityColumn,
            trim.settled ? texts::kSettled : shortUnsettledText(trim, settings));
    table->item(c, StabilityColumn)
        ->setToolTip(trim.settled ? QString() : unsettledText(trim, settings));
    setCell(c, MeanBeforeColumn, degrees(trim.meanBefore, 2));
    setCell(c, OldOffsetColumn, offsetText(trim.oldOffset));
    setCell(c, NewOffsetColumn, offsetText(trim.newOffset));
    setCell(c, MeanAfterColumn, degrees(trim.meanAfter, 2));
    // During a run a pending channel shows no verdict yet. Once the run has stopped, verdictText
    // turns pending into the stopped text.
    setCell(c, VerdictColumn,
            trim.verdict == session::TrimVerdict::Pending && running_
                ? QString()
                : verdictText(trim, settings));
  }
  // The state line changes only while running, so a summary shown after the end is not overwritten
  // by a late report.
  if (running_) {
    stateLabel->setText(phase == session::TrimPhase::Before ? texts::kTrimSettling
                                                            : texts::kTrimChecking);
  }
}

void TrimDialog::showSummary(const QString& text) { stateLabel->setText(text); }

void TrimDialog::showRestoring() {
  // Stop is disabled while offsets are being put back, so the user cannot stop the restore.
  stopButton->setEnabled(false);
  stateLabel->setText(texts::kRestoringOffset);
}

QString TrimDialog::cellText(int channel, Column column) const {
  return table->item(channel, column)->text();
}

void TrimDialog::setCell(int channel, Column column, const QString& text) {
  QTableWidgetItem* item = table->item(channel, column);
  item->setText(text);
  // Verdicts can be longer than the column, so the verdict cell's tip repeats the whole text.
  if (column == VerdictColumn) item->setToolTip(text);
}

QString TrimDialog::verdictText(const session::ChannelTrim& trim,
                                const session::TrimSettings& settings) {
  // What the module holds now: its old offset again, or what it may still hold.
  QString undone = trim.restored ? texts::kPutBack : texts::kNotPutBack;
  if (!trim.restored && trim.offsetMayBe)
    undone = texts::kMayStillHold.arg(offsetText(trim.offsetMayBe));
  switch (trim.verdict) {
    case session::TrimVerdict::Trimmed:
      return texts::kTrimmed;
    case session::TrimVerdict::SwitchedOff:
      return switchedOffText(trim.channel);
    case session::TrimVerdict::NotSettled:
      return texts::kTrimNotSettledWhy.arg(unsettledText(trim, settings));
    case session::TrimVerdict::OutOfRange:
      return texts::kTrimOutOfRange;
    case session::TrimVerdict::NotFollowed:
      // Without a mean after the change, the channel never settled again, so the unsettled cause
      // is given along with the undone part.
      if (!trim.meanAfter)
        return texts::kTrimNotSettledAfter.arg(unsettledText(trim, settings), undone);
      return texts::kTrimNotFollowed.arg(undone);
    case session::TrimVerdict::NotVerified:
      return texts::kTrimNotVerified.arg(undone);
    case session::TrimVerdict::Failed:
      return texts::kTrimFailed.arg(undone);
    case session::TrimVerdict::Pending:
      break;
  }
  // Reached for a channel still pending when the run ended. It shows the undone part if the offset
  // was put back or may have changed, and otherwise says the channel is unchanged.
  return texts::kTrimStopped.arg(trim.restored || trim.offsetMayBe ? undone : texts::kUnchanged);
}

}  // namespace qv52l::ui
