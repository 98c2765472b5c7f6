/*
 * Builds the dialog that asks which module is to get a new station and what that station is. The
 * source is either the lone module, for which from() gives nothing, or the module at the station
 * in fromBox; the new station is in toBox. The radio buttons and both spin boxes all feed check(),
 * which keeps OK disabled while source and target match. The caller reads from() and to() once the
 * dialog is accepted.
 */
#include "ui/module/address_dialog.h"

#include "device/register_map.h"
#include "ui/module/module_window_texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qv52l::ui {

namespace {

// Both boxes share one range, so no station outside device::kMinStation..kMaxStation can be
// entered or returned.
QSpinBox* stationBox(const char* name, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // Station 0 reaches every module at once and is never a module's own.
  box->setRange(device::kMinStation, device::kMaxStation);
  return box;
}

}  // namespace

AddressDialog::AddressDialog(std::optional<int> from, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("addressDialog"));
  setWindowTitle(texts::kSetAddressTitle);
  auto* layout = new QVBoxLayout(this);
  loneButton = new QRadioButton(texts::kAddressLone, this);
  loneButton->setObjectName(QStringLiteral("addressLone"));
  layout->addWidget(loneButton);
  auto* at = new QHBoxLayout;
  atButton = new QRadioButton(texts::kAddressAt, this);
  atButton->setObjectName(QStringLiteral("addressAt"));
  fromBox = stationBox("addressFrom", this);
  at->addWidget(atButton);
  at->addWidget(fromBox);
  at->addStretch(1);
  layout->addLayout(at);
  auto* form = new QFormLayout;
  toBox = stationBox("addressTo", this);
  form->addRow(texts::kAddressNew, toBox);
  layout->addLayout(form);
  auto* hint = new QLabel(texts::kAddressHint, this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  problemLabel = new QLabel(this);
  problemLabel->setObjectName(QStringLiteral("addressProblem"));
  layout->addWidget(problemLabel);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  (from ? atButton : loneButton)->setChecked(true);
  // Without a picked station, fromBox keeps its minimum and stays disabled until the at-station
  // choice is made.
  if (from) fromBox->setValue(*from);
  fromBox->setEnabled(from.has_value());
  // Wired only after the initial choice is set, so check() is called once by hand at the end.
  connect(atButton, &QRadioButton::toggled, fromBox, &QWidget::setEnabled);
  connect(atButton, &QRadioButton::toggled, this, &AddressDialog::check);
  connect(fromBox, &QSpinBox::valueChanged, this, &AddressDialog::check);
  connect(toBox, &QSpinBox::valueChanged, this, &AddressDialog::check);
  check();
}

std::optional<int> AddressDialog::from() const {
  return atButton->isChecked() ? std::optional<int>(fromBox->value()) : std::nullopt;
}

int AddressDialog::to() const { return toBox->value(); }

void AddressDialog::check() {
  // An optional is compared with an int. The lone choice is nullopt and never equals a station, so
  // it never blocks OK; from 5 to 5 does.
  const bool same = from() == to();
  problemLabel->setText(same ? texts::kAddressSame.arg(to()) : QString());
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!same);
}

}  // namespace qv52l::ui
