/*
 * Editing a cell writes the editor's value into it and, only if the model takes it, into every
 * other selected cell of the same column; the view is the delegate's parent, so without a view
 * parent only the edited cell changes. The sensor-type editor is a combo box of the type names,
 * preset to the cell's text and widened to its longest entry, writing through the same fill().
 */
#include "ui/module/sensor_type_delegate.h"

#include "device/register_map.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMetaProperty>

namespace qv52l::ui {

QModelIndexList sameColumnSelected(const QAbstractItemView& view, const QModelIndex& index) {
  QModelIndexList cells;
  if (!view.selectionModel()) return cells;
  // The edited cell is left out, since fill() writes it first; no selection model gives an empty
  // list.
  for (const QModelIndex& cell : view.selectionModel()->selectedIndexes()) {
    if (cell.column() == index.column() && cell != index) cells.append(cell);
  }
  return cells;
}

void FillDownDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  // The editor's user property holds its value, such as "text" for a line edit or "value" for a
  // spin box.
  const QByteArray property = editor->metaObject()->userProperty().name();
  fill(model, index, editor->property(property.constData()));
}

void FillDownDelegate::fill(QAbstractItemModel* model, const QModelIndex& index,
                            const QVariant& value) const {
  if (!model->setData(index, value, Qt::EditRole)) return;
  const auto* view = qobject_cast<const QAbstractItemView*>(parent());
  if (!view) return;
  for (const QModelIndex& cell : sameColumnSelected(*view, index)) {
    // Each other cell's refusal is ignored: that cell keeps its old value.
    model->setData(cell, value, Qt::EditRole);
  }
}

QWidget* SensorTypeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
  auto* list = new QComboBox(parent);
  list->addItems(device::sensorTypeEntries());
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return list;
}

void SensorTypeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* list = static_cast<QComboBox*>(editor);
  // A code outside the list shows no entry until one is picked.
  list->setCurrentIndex(list->findText(index.data(Qt::EditRole).toString(), Qt::MatchFixedString));
}

void SensorTypeDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
  const auto* list = static_cast<QComboBox*>(editor);
  // With no entry picked, the cell and the selection keep their values.
  if (list->currentIndex() < 0) return;
  fill(model, index, list->currentText());
}

void SensorTypeDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
  // A narrow column would cut "PT1000" to "PT100(": the list reaches past the cell.
  QRect rect = option.rect;
  // The cell's height stays; the width grows to the editor's size hint, which AdjustToContents
  // fits to the longest entry.
  rect.setWidth(std::max(rect.width(), editor->sizeHint().width()));
  editor->setGeometry(rect);
}

}  // namespace qv52l::ui
