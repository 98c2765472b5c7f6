#include "ui/module/sensor_type_delegate.h"

#include "device/register_map.h"

#include <QComboBox>

namespace qv52l::ui {

QWidget* SensorTypeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
  auto* list = new QComboBox(parent);
  list->addItems(device::sensorTypeEntries());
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
  if (list->currentIndex() < 0) return;
  model->setData(index, list->currentText(), Qt::EditRole);
}

}  // namespace qv52l::ui
