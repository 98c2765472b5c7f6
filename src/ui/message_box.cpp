/*
 * Turns a parent widget and a caption choice into a MessageSink that shows each UserMessage as a
 * modal box with one OK button. Icons other than Information and Warning show none.
 */
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

namespace qv52l::ui {

MessageSink messageBoxSink(QWidget* parent, OkCaption caption) {
  return [owner = QPointer<QWidget>(parent), caption](const UserMessage& message) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (message.icon == MessageIcon::Information) icon = QMessageBox::Information;
    if (message.icon == MessageIcon::Warning) icon = QMessageBox::Warning;
    // An empty title falls back to kApplicationTitle.
    const QString title = message.title.isEmpty() ? kApplicationTitle : message.title;
    QMessageBox box(icon, title, message.text, QMessageBox::Ok, owner.data());
    if (caption == OkCaption::Fixed) box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
  };
}

}  // namespace qv52l::ui
