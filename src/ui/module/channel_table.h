#pragma once

#include "session/module/module_session.h"

#include <QTableView>

namespace qv52l::ui {

class ChannelTableModel;
class WindowLine;

// The channel table, a part of the module window: the 16 channels with their settings and
// temperatures, edited in place, and the whole-module read and write of those settings on
// the window's line.
class ChannelTable : public QTableView {
  Q_OBJECT

 public:
  ChannelTable(WindowLine& line, QWidget* parent = nullptr);

  [[nodiscard]] ChannelTableModel& channels() const { return *model_; }

  // Reads the whole module; asks first when edits would be thrown away.
  void readAll();
  void writeChanges();
  void discardEdits();
  // The value of `source` into the other selected cells of its column ("复制到所选通道").
  void copyToSelectedChannels(const QModelIndex& source);

 signals:
  // A read has brought the module's settings: the card shows them.
  void moduleRead(const session::RegisterValues& values);

 private:
  void writeDone(const session::WriteResult& result);
  // A value the cell refused: said, and the editor opened again with the text as typed.
  void refusedEdit(const QModelIndex& index, const QString& text, const QString& accepted);
  void showMenu(const QPoint& at);

  WindowLine& line_;
  ChannelTableModel* model_ = nullptr;
};

}  // namespace qv52l::ui
