/*
 * A table view over the 16-channel model, with a context menu that copies one cell into the other
 * selected cells of its column, and the whole-module read and write run as jobs on the window's
 * line. A read first asks before throwing away edits, then drops them inside the job, stores the
 * values read in the model and passes them on through moduleRead. A write marks the edited cells
 * as in flight through startWrite, and writeDone hands the outcomes back to the model and reports
 * how many cells were verified and how many differ. Values the model refuses come back queued to
 * refusedEdit, which reopens the editor.
 */
#include "ui/module/channel_table.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/window_line.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>

namespace qv52l::ui {

using session::ReadResult;

ChannelTable::ChannelTable(WindowLine& line, QWidget* parent)
    : QTableView(parent), line_(line), model_(new ChannelTableModel(this)) {
  setObjectName(QStringLiteral("channelTable"));
  setModel(model_);
  // The fill-down delegate serves every column; the sensor column's delegate set next replaces it
  // for that column only.
  setItemDelegate(new FillDownDelegate(this));
  setItemDelegateForColumn(ChannelTableModel::Sensor, new SensorTypeDelegate(this));
  // The whole-module counterpart of setting every channel at once: one cell's value to
  // the channels selected in its column.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTableView::customContextMenuRequested, this, &ChannelTable::showMenu);
  // AnyKeyPressed lets typing into a selected cell start an edit without a double click first.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height is the font height plus 6 pixels, fixed, so the minimum height below holds exactly
  // 16 rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // All 16 channels in view; the trend takes the height that is left.
  setMinimumHeight(horizontalHeader()->sizeHint().height() +
                   ChannelTableModel::kChannels * verticalHeader()->defaultSectionSize() +
                   2 * frameWidth());
  // Queued: the refusal comes while the table's editor commits, and a box opened then
  // would take the focus from that editor, which commits again on losing it.
  connect(model_, &ChannelTableModel::refused, this, &ChannelTable::refusedEdit,
          Qt::QueuedConnection);
}

// Right-clicking outside every cell shows no menu. The copy action is enabled only when the
// clicked cell is editable or checkable and sameColumnSelected finds other cells to copy into.
void ChannelTable::showMenu(const QPoint& at) {
  const QModelIndex source = indexAt(at);
  if (!source.isValid()) return;
  QMenu menu(this);
  QAction* copy = menu.addAction(texts::kCopyToSelected);
  copy->setEnabled((model_->flags(source) & Qt::ItemIsEditable ||
                    model_->flags(source) & Qt::ItemIsUserCheckable) &&
                   !sameColumnSelected(*this, source).isEmpty());
  if (menu.exec(viewport()->mapToGlobal(at)) == copy) copyToSelectedChannels(source);
}

void ChannelTable::readAll() {
  // The question appears only when edits exist and carries their count; declining leaves the edits
  // and the table as they are.
  if (const int edits = model_->editCount();
      edits > 0 && !line_.prompts().confirm(texts::kDiscardQuestion.arg(edits), texts::kDiscard)) {
    return;
  }
  line_.runJob(session::JobKind::Read, [this](const session::JobRunner::Finished& finished) {
    // Dropped now: an edit typed while the read runs is newer than it and stays.
    model_->discardEdits();
    line_.setStatus(texts::kReading);
    line_.session().read(parts::readableSettings(), this,
                         [this, finished](const ReadResult& result) {
                           // Ends the job before the model is updated, whatever the result.
                           finished();
                           // True drops the write verdicts of the cells read, so the marks from
                           // the last write vanish there. Values are taken even when the read also
                           // reports an error.
                           model_->takeModuleValues(result.values, true);
                           emit moduleRead(result.values);
                           if (result.error) {
                             line_.failed(texts::kReadAll, result.error);
                           } else {
                             line_.setStatus(texts::kReadDone);
                           }
                           line_.operationEnded();
                         });
  });
}

void ChannelTable::writeChanges() {
  // With nothing edited, no job is started at all.
  if (model_->editCount() == 0) {
    line_.setStatus(texts::kNothingToWrite);
    return;
  }
  line_.runJob(session::JobKind::Write, [this](const session::JobRunner::Finished& finished) {
    // The list is taken only once the job runs, so it holds the edits present at that moment. An
    // empty list still calls finished so the job ends.
    const QList<session::WriteItem> items = model_->startWrite();
    if (items.isEmpty()) {
      finished();
      line_.setStatus(texts::kNothingToWrite);
      return;
    }
    line_.setStatus(texts::kWriting.arg(items.size()));
    line_.session().write(items, this, [this, finished](const session::WriteResult& result) {
      finished();
      writeDone(result);
    });
  });
}

// Each outcome counts as verified, as different when it was written or read back without matching,
// or as neither when it was never attempted. For example, 5 outcomes with 3 matches, 1 mismatch
// and 1 untouched report 3 and 1.
void ChannelTable::writeDone(const session::WriteResult& result) {
  model_->takeWriteResult(result);
  int verified = 0;
  int different = 0;
  for (const session::WriteOutcome& outcome : result.outcomes) {
    if (outcome.verified()) {
      ++verified;
    } else if (outcome.written || outcome.readBack) {
      ++different;
    }
  }
  if (result.error) {
    line_.failed(texts::kWriteChanges, result.error);
  } else {
    line_.setStatus(texts::kWriteDone.arg(verified).arg(different));
  }
  line_.operationEnded();
}

void ChannelTable::discardEdits() { model_->discardEdits(); }

void ChannelTable::copyToSelectedChannels(const QModelIndex& source) {
  // The enable column copies its check state; every other column copies its edit text.
  const bool check = source.column() == ChannelTableModel::Enable;
  const int role = check ? Qt::CheckStateRole : Qt::EditRole;
  const QVariant value = source.data(role);
  for (const QModelIndex& cell : sameColumnSelected(*this, source)) {
    // A refusal is said once, not once per channel.
    if (!model_->setData(cell, value, role)) return;
  }
}

void ChannelTable::refusedEdit(const QModelIndex& index, const QString& text,
                               const QString& accepted) {
  line_.prompts().messages(
      {texts::kRefused.arg(ChannelTableModel::columnTitle(index.column()), text, accepted),
       MessageIcon::Warning,
       {}});
  // Back in the cell, with the text as typed, to be corrected rather than typed again.
  if (!index.isValid() || !isEnabled()) return;
  setCurrentIndex(index);
  edit(index);
  // Only a QLineEdit editor receives the refused text; any other editor opens with the cell's own
  // value.
  if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(index))) {
    editor->setText(text);
    editor->selectAll();
    editor->setFocus();
  }
}

}  // namespace qv52l::ui
