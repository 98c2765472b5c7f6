/*
 * Builds the module window's status bar from three labels: the status text stretching on the left,
 * then on the right the optional state label, the count of edits waiting and the line counters, in
 * that order. say replaces the text and its tip together, while explain replaces only the tip, so
 * it should follow say to keep its detail. The counters text is rebuilt from a snapshot on each
 * call.
 */
#include "ui/module/window_status_bar.h"

#include "ui/module/module_window_texts.h"

#include <QLabel>

namespace qv52l::ui {

WindowStatusBar::WindowStatusBar(QLabel* state, QWidget* parent)
    : QStatusBar(parent),
      statusText(new QLabel(this)),
      editsText(new QLabel(this)),
      countersText(new QLabel(this)) {
  statusText->setObjectName(QStringLiteral("statusText"));
  editsText->setObjectName(QStringLiteral("editsText"));
  editsText->setContentsMargins(8, 0, 12, 0);
  countersText->setObjectName(QStringLiteral("countersText"));
  addWidget(statusText, 1);
  // Permanent widgets stand in the order they are added, so the state label comes before the
  // edits.
  if (state != nullptr) addPermanentWidget(state);
  addPermanentWidget(editsText);
  addPermanentWidget(countersText);
  // The edits label shows a count of zero before any edit.
  showEditCount(0);
}

void WindowStatusBar::say(const QString& text) {
  statusText->setText(text);
  // A long message is cut by the counters beside it; the tip holds all of it.
  statusText->setToolTip(text);
}

void WindowStatusBar::explain(const QString& detail) { statusText->setToolTip(detail); }

void WindowStatusBar::showEditCount(int count) {
  editsText->setText(texts::kEditsWaiting.arg(count));
}

void WindowStatusBar::showCounters(const session::SessionCounters& c) {
  // A missing time shows the no-time text; a present one shows one decimal, so 12.34 shows as
  // 12.3.
  const auto ms = [](std::optional<double> value) {
    return value ? texts::kMs.arg(*value, 0, 'f', 1) : texts::kNoTime;
  };
  QString text = texts::kCounters.arg(c.requests())
                     .arg(c.replies())
                     .arg(c.timeouts())
                     .arg(c.crcErrors())
                     .arg(c.exceptionCount())
                     .arg(ms(c.lastMs()), ms(c.medianMs()));
  if (c.lateReplies() > 0) text += texts::kLateCount.arg(c.lateReplies());
  if (c.echoes() > 0) text += texts::kEchoCount.arg(c.echoes());
  countersText->setText(text);
}

}  // namespace qv52l::ui
