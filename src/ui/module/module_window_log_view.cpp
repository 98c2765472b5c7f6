#include "ui/module/module_window.h"

#include "ui/module/module_window_texts.h"
#include "ui/module/trend_log_file.h"
#include "ui/module/trend_plot.h"

#include <QDir>
#include <QFileInfo>

namespace qv52l::ui {

void ModuleWindow::openLog() {
  const QString path = dialogs_.openFile(this, texts::kOpenLogCaption, texts::kCsvFilter);
  if (path.isEmpty()) return;
  const auto shown = showLogFile(*plot_, path);
  if (const auto* why = std::get_if<QString>(&shown)) {
    const QString text = texts::kLogRefused.arg(QDir::toNativeSeparators(path), *why);
    setStatus(text);
    messages_({text, MessageIcon::Warning, {}});
    return;
  }
  setStatus(texts::kLogShown.arg(QFileInfo(path).fileName()).arg(std::get<ShownLog>(shown).rows));
}

}  // namespace qv52l::ui
