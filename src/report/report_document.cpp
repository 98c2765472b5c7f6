/*
 * Builds the commissioning report as one HTML string and prints it to an A4 PDF. reportHtml lays
 * out an optional bus summary page, then one page per module, then the line check page when one is
 * given. Each module page holds an identity table, a channel table with stability statistics and
 * verdicts, the recent trims and the signature lines. Every fixed word comes from a Text pair
 * chosen through Words by the input's language. Pass and fail use session::channelVerdict with
 * input.maxSpread everywhere, so the summary, the module pages and modulePasses agree.
 */
#include "report/report_document.h"

#include "build_config.h"
#include "device/register_map.h"

#include <QFont>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace qv52l::report {

namespace {

using session::ChannelVerdict;
using session::kNoChannel;
using session::SettingRef;

// A fixed word in both languages; both pointers are UTF-8 literals read through QString::fromUtf8.
struct Text {
  const char* chinese;
  const char* english;
};

// Every word of the report in both languages, side by side.
constexpr Text kTitle{"QV52-L 调试报告", "QV52-L commissioning report"};
constexpr Text kSummaryTitle{"QV52-L 调试报告：总线汇总",
                             "QV52-L commissioning report: bus summary"};
constexpr Text kStation{"站地址", "Station"};
constexpr Text kId{"模块 ID", "Module ID"};
constexpr Text kLine{"通信参数", "Line settings"};
constexpr Text kPort{"端口", "Port"};
constexpr Text kModuleTemperature{"模块温度", "Module temperature"};
constexpr Text kDate{"日期时间", "Date and time"};
constexpr Text kVersion{"软件版本", "Tool version"};
// %1 is the length of the stability check in minutes.
constexpr Text kChannels{"通道配置与稳定性检查（%1 分钟）",
                         "Channels and stability check (%1 min)"};
constexpr Text kChannel{"通道", "Ch"};
constexpr Text kEnable{"启用", "On"};
constexpr Text kSensor{"传感器", "Sensor"};
constexpr Text kOffset{"偏移", "Offset"};
constexpr Text kMean{"平均", "Mean"};
constexpr Text kMinimum{"最小", "Min"};
constexpr Text kMaximum{"最大", "Max"};
constexpr Text kDeviation{"标准差", "SD"};
constexpr Text kErrors{"错误数", "Err"};
constexpr Text kNoReplies{"未应答", "No reply"};
constexpr Text kVerdict{"结论", "Verdict"};
constexpr Text kOn{"开", "on"};
constexpr Text kOff{"关", "off"};
constexpr Text kPass{"合格", "pass"};
constexpr Text kUnstable{"不稳定", "unstable"};
constexpr Text kHasErrors{"有错误", "errors"};
constexpr Text kNoData{"无数据", "no data"};
constexpr Text kNoReply{"未应答", "no reply"};
constexpr Text kNotJudged{"关闭", "off"};
// %1 is the largest allowed spread, input.maxSpread shown with one decimal.
constexpr Text kRule{
    "合格：启用的通道无错误标记，每个周期都有应答，最大值与最小值之差不超过 %1 °C。"
    "统计只取实际读到的有效读数。",
    "Pass: an enabled channel with no error marker, a reply in every cycle, and "
    "a spread of at most %1 °C between its lowest and highest reading. The "
    "statistics are over the valid readings actually had."};
// The arguments arrive missed cycles first, then all cycles, which is why the Chinese wording uses
// %2 before %1.
constexpr Text kMissedCycles{"模块在稳定性检查的 %2 个周期中有 %1 个未应答。",
                             "The module did not answer %1 of the %2 cycles of the check."};
constexpr Text kMissedCount{"，%1 个周期未应答", ", %1 cycles with no reply"};
constexpr Text kTrims{"最近校准", "Last trims"};
constexpr Text kNoTrims{"无校准记录。", "No trims on record."};
// Eight slots: channel name, time, reference, mean before, mean after, old offset, new offset and
// verdict.
constexpr Text kTrimLine{"%1：%2 参考 %3 °C，校准前 %4 °C，校准后 %5 °C，偏移 %6 → %7，%8",
                         "%1: %2 reference %3 °C, before %4 °C, after %5 °C, offset %6 → %7, %8"};
constexpr Text kNoAnswer{"模块未应答：%1", "The module did not answer: %1"};
constexpr Text kEngineer{"调试工程师：", "Engineer:"};
constexpr Text kSignature{"签名：", "Signature:"};
constexpr Text kSigned{"日期：", "Date:"};
constexpr Text kModules{"模块", "Modules"};
constexpr Text kResult{"结果", "Result"};
constexpr Text kModulePass{"合格", "pass"};
constexpr Text kModuleFail{"不合格", "fail"};
constexpr Text kMissing{"无应答", "no answer"};
constexpr Text kProject{"项目", "Project"};
constexpr Text kCabinet{"机柜", "Cabinet"};
constexpr Text kModuleName{"模块名称", "Module name"};
constexpr Text kTag{"位号", "Tag"};
constexpr Text kDescription{"描述", "Description"};
constexpr Text kPassCount{"%1 / %2 通道合格", "%1 of %2 channels pass"};

// Picks the language once, then returns one half of any Text as a QString.
class Words {
 public:
  explicit Words(Language language) : english_(language == Language::English) {}
  [[nodiscard]] QString operator()(const Text& text) const {
    return QString::fromUtf8(english_ ? text.english : text.chinese);
  }

 private:
  bool english_;
};

QString cell(const QString& text, const char* align = "left") {
  return QStringLiteral("<td align=\"%1\">%2</td>").arg(QLatin1String(align), text.toHtmlEscaped());
}

QString headerCell(const QString& text) {
  return QStringLiteral("<th>%1</th>").arg(text.toHtmlEscaped());
}

// Fixed-point text with one decimal unless asked otherwise.
QString number(double value, int decimals = 1) { return QString::number(value, 'f', decimals); }

// The name is expected to be one that findSetting finds. A value missing from module.values prints
// as a dash; a present one prints as session::toText shows it.
QString valueText(const session::ModuleReport& module, const char* name, int channel) {
  const session::Setting& setting = *session::findSetting(name);
  const auto raw = module.values.get({&setting, channel});
  return raw ? session::toText(setting, *raw) : QStringLiteral("-");
}

// Off has no word of its own here and falls through to kNotJudged, as would any value outside the
// enumerators.
QString verdictText(const Words& words, ChannelVerdict verdict) {
  switch (verdict) {
    case ChannelVerdict::Pass:
      return words(kPass);
    case ChannelVerdict::Unstable:
      return words(kUnstable);
    case ChannelVerdict::Errors:
      return words(kHasErrors);
    case ChannelVerdict::NoReply:
      return words(kNoReply);
    case ChannelVerdict::NoData:
      return words(kNoData);
    case ChannelVerdict::Off:
      break;
  }
  return words(kNotJudged);
}

// A channel whose enable value was not read counts as off.
bool enabled(const session::ModuleReport& module, int channel) {
  return module.values.get({session::findSetting("enable"), channel}).value_or(0) != 0;
}

std::optional<std::uint16_t> moduleId(const session::ModuleReport& module) {
  return module.values.get({session::findSetting("id"), kNoChannel});
}

// Maps verdict keys from the trim log to words; a key not in the list is printed as it stands.
QString trimVerdictText(const Words& words, const QString& name) {
  static const QList<std::pair<const char*, Text>> kVerdicts{
      {"trimmed", {"已校准", "trimmed"}},
      {"not-settled", {"未稳定，未改动", "did not settle, left as it was"}},
      {"out-of-range", {"偏移超出范围，未改动", "offset out of range, left as it was"}},
      {"not-followed", {"读数未跟随，已恢复原偏移", "reading did not follow, old offset put back"}},
      {"not-verified", {"写入未核实，已恢复原偏移", "write not verified, old offset put back"}},
      {"stopped", {"已中止", "stopped"}},
  };
  for (const auto& [key, text] : kVerdicts) {
    if (name == QLatin1String(key)) return words(text);
  }
  return name;
}

// Only JSON numbers are shown, with two decimals; missing or null fields print as a dash.
QString optionalNumber(const QJsonValue& value) {
  return value.isDouble() ? number(value.toDouble(), 2) : QStringLiteral("-");
}

// The module's last trims, newest first, kTrimsPerChannel per channel.
QStringList trimLines(const Words& words, const ReportInput& input,
                      const session::ModuleReport& module) {
  QStringList lines;
  const auto id = moduleId(module);
  // Without a module ID no trim entry can be matched, so the list stays empty.
  if (!id) return lines;
  for (int channel = 1; channel <= device::kChannelCount; ++channel) {
    // Each channel scans the whole log from its end and stops after kTrimsPerChannel matches.
    // Channels in the log count from 1, hence at(channel - 1).
    int shown = 0;
    for (auto entry = input.trims.crbegin();
         entry != input.trims.crend() && shown < kTrimsPerChannel; ++entry) {
      // A missing module-id reads as -1, which no uint16 ID can equal.
      if ((*entry)[QStringLiteral("module-id")].toInt(-1) != *id ||
          (*entry)[QStringLiteral("channel")].toInt() != channel) {
        continue;
      }
      ++shown;
      // A time that does not parse gives an invalid QDateTime, which formats as an empty string.
      const QDateTime time =
          QDateTime::fromString((*entry)[QStringLiteral("time")].toString(), Qt::ISODate);
      lines << words(kTrimLine).arg(
          device::channelEntries().at(channel - 1),
          time.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
          number((*entry)[QStringLiteral("reference")].toDouble(), 2),
          optionalNumber((*entry)[QStringLiteral("mean-before")]),
          optionalNumber((*entry)[QStringLiteral("mean-after")]),
          optionalNumber((*entry)[QStringLiteral("old-offset")]),
          optionalNumber((*entry)[QStringLiteral("new-offset")]),
          trimVerdictText(words, (*entry)[QStringLiteral("verdict")].toString()));
    }
  }
  return lines;
}

// The project and the cabinet of the tag file, where it names them.
template <typename Row>
QString cabinetRows(const Words& words, const ReportInput& input, const Row& row) {
  // The row formatter is passed in so the identity table and the summary page share this choice of
  // rows. With no tag file nothing is added, and an empty project or cabinet is left out.
  if (!input.tags) return {};
  QString rows;
  if (!input.tags->project.isEmpty()) rows += row(words(kProject), input.tags->project);
  if (!input.tags->cabinet.isEmpty()) rows += row(words(kCabinet), input.tags->cabinet);
  return rows;
}

QString identity(const Words& words, const ReportInput& input,
                 const session::ModuleReport& module) {
  const auto id = moduleId(module);
  // Escapes both name and value here, so the rows are built from plain text.
  const auto row = [](const QString& name, const QString& value) {
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
        .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
  };
  // Row order: project, cabinet, module name when the tag file gives one, then station, ID, port,
  // line settings, module temperature, date and tool version.
  return QStringLiteral("<table cellpadding=\"2\">") + cabinetRows(words, input, row) +
         (input.tags && !input.tags->moduleName(module.station).isEmpty()
              ? row(words(kModuleName), input.tags->moduleName(module.station))
              : QString()) +
         row(words(kStation), QString::number(module.station)) +
         row(words(kId), id ? QString::number(*id) : QStringLiteral("-")) +
         row(words(kPort), input.port) + row(words(kLine), session::describeLine(module.line)) +
         row(words(kModuleTemperature),
             valueText(module, "module-temperature", kNoChannel) + QStringLiteral(" °C")) +
         row(words(kDate), input.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
         row(words(kVersion), QStringLiteral("qv52l %1").arg(QLatin1String(build::kVersion))) +
         QStringLiteral("</table>");
}

QString channelTable(const Words& words, const ReportInput& input,
                     const session::ModuleReport& module) {
  QString html =
      QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
  // The tag and description columns appear only with a tag file, in the header and in every row
  // alike, so the columns stay aligned.
  const bool tagged = input.tags.has_value();
  html += headerCell(words(kChannel));
  // A tag stays whole on its line; a long description wraps instead.
  if (tagged) {
    for (const Text* header : {&kTag, &kDescription}) {
      html += QStringLiteral("<th style=\"white-space: nowrap\">%1</th>")
                  .arg(words(*header).toHtmlEscaped());
    }
  }
  for (const Text* header : {&kEnable, &kSensor, &kOffset}) html += headerCell(words(*header));
  html += headerCell(QStringLiteral("K")) + headerCell(QStringLiteral("B"));
  for (const Text* header :
       {&kMean, &kMinimum, &kMaximum, &kDeviation, &kErrors, &kNoReplies, &kVerdict}) {
    html += headerCell(words(*header));
  }
  html += QStringLiteral("</tr>");
  // Channels count from 0 here, both for the statistics and for the per-channel settings.
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    const session::ChannelStats& stats = module.stats[static_cast<std::size_t>(channel)];
    const bool on = enabled(module, channel);
    // With no valid reading the four statistics show dashes, while the error and missed counts
    // still print.
    const bool measured = stats.count > 0;
    html += QStringLiteral("<tr>") + cell(device::channelEntries().at(channel));
    if (tagged) {
      // A station absent from the tag file gets an empty ChannelTag, so its tag cells are blank
      // rather than missing.
      const session::CabinetStation* named = input.tags->find(module.station);
      const session::ChannelTag none;
      const session::ChannelTag& tag =
          named ? named->channels[static_cast<std::size_t>(channel)] : none;
      html +=
          QStringLiteral("<td style=\"white-space: nowrap\">%1</td>").arg(tag.tag.toHtmlEscaped()) +
          cell(tag.description);
    }
    html += cell(on ? words(kOn) : words(kOff)) + cell(valueText(module, "sensor", channel)) +
            cell(valueText(module, "offset", channel), "right") +
            cell(valueText(module, "k", channel), "right") +
            cell(valueText(module, "b", channel), "right") +
            cell(measured ? number(stats.mean(), 2) : QStringLiteral("-"), "right") +
            cell(measured ? number(stats.minimum) : QStringLiteral("-"), "right") +
            cell(measured ? number(stats.maximum) : QStringLiteral("-"), "right") +
            cell(measured ? number(stats.standardDeviation(), 2) : QStringLiteral("-"), "right") +
            cell(QString::number(stats.errors), "right") +
            cell(QString::number(stats.missed), "right") +
            cell(verdictText(words, session::channelVerdict(on, stats, input.maxSpread))) +
            QStringLiteral("</tr>");
  }
  return html + QStringLiteral("</table>");
}

QString signatureLines(const Words& words, const ReportInput& input) {
  const QString blank = QStringLiteral("____________________");
  const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;");
  // A name given in advance is printed on its line; the signature stays by hand.
  const QString engineer = input.engineer.trimmed();
  // %7 is the spacing gap and is used twice; the multi-argument arg fills %1..%7 in number order.
  // An empty engineer name leaves the blank line, and a given one is escaped before it is
  // underlined.
  return QStringLiteral("<p><br/>%1 %2%7%3 %4%7%5 %6</p>")
      .arg(words(kEngineer).toHtmlEscaped(),
           engineer.isEmpty() ? blank : QStringLiteral("<u>%1</u>").arg(engineer.toHtmlEscaped()),
           words(kSignature).toHtmlEscaped(), blank, words(kSigned).toHtmlEscaped(),
           QStringLiteral("______________"), gap);
}

// Only the first page of the document goes without a break before it.
QString pageBreak(bool first) {
  return first ? QString() : QStringLiteral(" style=\"page-break-before: always\"");
}

QString modulePage(const Words& words, const ReportInput& input,
                   const session::ModuleReport& module, bool first) {
  QString html =
      QStringLiteral("<h2%1>%2</h2>").arg(pageBreak(first), words(kTitle).toHtmlEscaped());
  html += identity(words, input, module);
  // A module that did not answer gets its identity and the error message only, with no channel
  // table, trims or signature lines.
  if (module.error) {
    return html + QStringLiteral("<p><b>%1</b></p>")
                      .arg(words(kNoAnswer).arg(module.error.message).toHtmlEscaped());
  }
  html += QStringLiteral("<h3>%1</h3>").arg(words(kChannels).arg(input.minutes).toHtmlEscaped());
  html += channelTable(words, input, module);
  // The note appears only when some cycles went unanswered.
  if (module.missedCycles > 0) {
    html +=
        QStringLiteral("<p><b>%1</b></p>")
            .arg(words(kMissedCycles).arg(module.missedCycles).arg(module.cycles).toHtmlEscaped());
  }
  html +=
      QStringLiteral("<p>%1</p>").arg(words(kRule).arg(number(input.maxSpread)).toHtmlEscaped());
  html += QStringLiteral("<h3>%1</h3>").arg(words(kTrims).toHtmlEscaped());
  const QStringList trims = trimLines(words, input, module);
  if (trims.isEmpty()) {
    html += QStringLiteral("<p>%1</p>").arg(words(kNoTrims).toHtmlEscaped());
  } else {
    // Escaping happens before the line ends become <br/>, so the inserted markup itself is not
    // escaped.
    html += QStringLiteral("<p style=\"font-size: 7pt\">%1</p>")
                .arg(trims.join(QStringLiteral("\n")).toHtmlEscaped().replace('\n', "<br/>"));
  }
  return html + signatureLines(words, input);
}

QString summaryPage(const Words& words, const ReportInput& input) {
  QString html = QStringLiteral("<h2>%1</h2>").arg(words(kSummaryTitle).toHtmlEscaped());
  html += cabinetRows(words, input, [](const QString& name, const QString& value) {
    return QStringLiteral("<p>%1: %2</p>").arg(name.toHtmlEscaped(), value.toHtmlEscaped());
  });
  // The module count includes every entry in input.modules, including modules that did not answer.
  html += QStringLiteral("<p>%1: %2<br/>%3: %4<br/>%5: %6</p>")
              .arg(words(kPort).toHtmlEscaped(), input.port.toHtmlEscaped(),
                   words(kDate).toHtmlEscaped(),
                   input.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                   words(kModules).toHtmlEscaped(), QString::number(input.modules.size()));
  html += QStringLiteral(
              "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>") +
          headerCell(words(kStation)) + (input.tags ? headerCell(words(kModuleName)) : QString()) +
          headerCell(words(kId)) + headerCell(words(kVerdict)) + headerCell(words(kResult)) +
          QStringLiteral("</tr>");
  for (const session::ModuleReport& module : input.modules) {
    const auto id = moduleId(module);
    // Channels with an Off verdict are skipped; judged and passed count the rest, so "3 of 5"
    // means five channels were judged.
    int judged = 0;
    int passed = 0;
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      const auto verdict =
          session::channelVerdict(enabled(module, channel),
                                  module.stats[static_cast<std::size_t>(channel)], input.maxSpread);
      if (verdict == ChannelVerdict::Off) continue;
      ++judged;
      if (verdict == ChannelVerdict::Pass) ++passed;
    }
    // A module that did not answer shows the no-answer word and an empty count cell.
    html += QStringLiteral("<tr>") + cell(QString::number(module.station)) +
            (input.tags ? cell(input.tags->moduleName(module.station)) : QString()) +
            cell(id ? QString::number(*id) : QStringLiteral("-")) +
            cell(module.error ? words(kMissing)
                              : (modulePasses(module, input.maxSpread) ? words(kModulePass)
                                                                       : words(kModuleFail))) +
            cell(module.error
                     ? QString()
                     : words(kPassCount).arg(passed).arg(judged) +
                           (module.missedCycles > 0 ? words(kMissedCount).arg(module.missedCycles)
                                                    : QString())) +
            QStringLiteral("</tr>");
  }
  return html + QStringLiteral("</table>") + signatureLines(words, input);
}

}  // namespace

// Fails on a module error or on any channel whose verdict is neither Pass nor Off, so a module
// whose every channel is Off passes.
bool modulePasses(const session::ModuleReport& module, double maxSpread) {
  if (module.error) return false;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    const auto verdict = session::channelVerdict(
        enabled(module, channel), module.stats[static_cast<std::size_t>(channel)], maxSpread);
    if (verdict != ChannelVerdict::Pass && verdict != ChannelVerdict::Off) return false;
  }
  return true;
}

QString reportHtml(const ReportInput& input) {
  const Words words(input.language);
  QString html = QStringLiteral("<html><body>");
  bool first = true;
  // The summary, when asked for, comes first and takes the first page.
  if (input.summary) {
    html += summaryPage(words, input);
    first = false;
  }
  for (const session::ModuleReport& module : input.modules) {
    html += modulePage(words, input, module, first);
    first = false;
  }
  // The line check page follows the module pages and starts its own page with a break of its own.
  if (input.lineCheck) html += lineCheckHtml(*input.lineCheck, input.language);
  return html + QStringLiteral("</body></html>");
}

// Returns an error text naming the path, or nothing when the report was written.
std::optional<QString> writeReportPdf(const QString& path, const ReportInput& input) {
  // A temporary file beside it, renamed over it once whole: a report that fails leaves a
  // report already there as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QStringLiteral("%1: %2").arg(path, file.errorString());
  {
    // The writer and the document live only in this block, so the writer has finished with the
    // file before commit moves it into place.
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // The document keeps a margin of its own when it paginates (2 cm).
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setTitle(Words(input.language)(kTitle));
    writer.setCreator(QStringLiteral("qv52l %1").arg(QLatin1String(build::kVersion)));
    QTextDocument document;
    // Latin text from a Latin face: the CJK face shapes digits after letters ("CH1") into
    // glyphs that text extraction cannot map back, so search and copy would lose them.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(8);
    // Text that sets no size of its own uses 8 pt; the trim lines set 7 pt themselves.
    document.setDefaultFont(font);
    document.setHtml(reportHtml(input));
    document.print(&writer);
  }
  if (!file.commit()) return QStringLiteral("%1: %2").arg(path, file.errorString());
  return std::nullopt;
}

}  // namespace qv52l::report
