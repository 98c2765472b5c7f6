#include "ui/module/trend_log_file.h"

#include "session/module/module_config.h"
#include "ui/module/trend_log.h"
#include "ui/module/trend_plot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace qv52l::ui {

namespace {

// The configurations beside a log by station (0 for the one module of a one-module log).
std::map<int, session::RegisterValues> configurations(const QString& logPath, bool bus) {
  std::map<int, session::RegisterValues> out;
  QFile file(session::sidecarPath(logPath));
  if (!file.open(QIODevice::ReadOnly)) return out;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  const auto take = [&out](const QJsonObject& backup, int station) {
    auto values = session::fromBackup(backup);
    if (auto* read = std::get_if<session::RegisterValues>(&values)) out[station] = *read;
  };
  if (!bus) {
    take(root, 0);
    return out;
  }
  // A bus's file lists each module's backup; a module that did not answer has none.
  const QJsonArray modules = root.value(QStringLiteral("modules")).toArray();
  for (const auto& module : modules) {
    const QJsonObject backup = module.toObject();
    take(
        backup,
        backup.value(QStringLiteral("module")).toObject().value(QStringLiteral("station")).toInt());
  }
  return out;
}

}  // namespace

std::variant<ShownLog, QString> showLogFile(TrendPlot& plot, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    auto unread = readTrendLog(path);
    if (auto* why = std::get_if<QString>(&unread)) return *why;
  }
  QByteArray bytes = file.readAll();
  // Every line is written with its break: one without it was cut short. The header at
  // least must be whole; a bad line before the last is refused as ever.
  bool cut = false;
  if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
    const qsizetype lastBreak = bytes.lastIndexOf('\n');
    if (lastBreak >= 0) {
      bytes.truncate(lastBreak + 1);
      cut = true;
    }
  }
  auto read = parseTrendLog(bytes);
  if (auto* why = std::get_if<QString>(&read)) return *why;
  auto& log = std::get<TrendLog>(read);
  const bool bus = log.stations.size() > 1 || log.stations.value(0) != 0;
  const auto configs = configurations(path, bus);
  const session::Setting* enable = session::findSetting("enable");
  // Into the log before it is shown: one picture, not one per channel.
  log.enabled.assign(static_cast<std::size_t>(log.stations.size()), {});
  for (qsizetype m = 0; m < log.stations.size(); ++m) {
    auto& enabled = log.enabled[static_cast<std::size_t>(m)];
    enabled.fill(true);
    const auto config = configs.find(log.stations[m]);
    if (config == configs.end()) continue;
    for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
      const auto raw = config->second.get(session::SettingRef{enable, ch});
      if (raw) enabled[static_cast<std::size_t>(ch)] = session::toJson(*enable, *raw).toBool();
    }
  }
  plot.showLog(log);
  return ShownLog{log.rows, static_cast<int>(log.modules.size()), !configs.empty(), cut};
}

}  // namespace qv52l::ui
