#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace qv52l::ui {

// Edits a cell of the channel table; what is typed goes to every other selected cell of
// the same column too, so that one value is typed once for many channels. A value the
// edited cell refuses goes nowhere.
class FillDownDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 protected:
  // `value` into `index`, and when it is taken into the other selected cells of its
  // column.
  void fill(QAbstractItemModel* model, const QModelIndex& index, const QVariant& value) const;
};

// Edits a sensor-type cell with a list of the sensor types the module knows, as wide as
// its longest name.
class SensorTypeDelegate : public FillDownDelegate {
  Q_OBJECT

 public:
  using FillDownDelegate::FillDownDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
};

// The same cells of `column` as `index` among the selected ones of `view`, `index` left out.
[[nodiscard]] QModelIndexList sameColumnSelected(const QAbstractItemView& view,
                                                 const QModelIndex& index);

}  // namespace qv52l::ui
