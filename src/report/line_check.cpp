/*
 * Puts the line doctor's diagnosis into words: a quality per station from its findings, one
 * sentence per finding, and an HTML page with the station table. English sentences come straight
 * from Finding::text. Chinese ones are rebuilt from the finding's code and the figures in
 * LineMeasurements, and any code without its own wording falls back to the code and the English
 * text. lineCheckHtml drives the rest, calling quality for each table row and placedFindingText
 * for each finding, and it escapes the text it puts into the HTML.
 */
#include "report/line_check.h"

#include <QStringList>

#include <algorithm>

namespace qv52l::report {

namespace {

// Finds the first station entry with that address, or returns nullptr when the line has none.
const session::StationMeasurements* measured(const session::LineMeasurements& line, int station) {
  const auto found = std::find_if(line.stations.cbegin(), line.stations.cend(),
                                  [station](const auto& s) { return s.station == station; });
  return found == line.stations.cend() ? nullptr : &*found;
}

// Shows milliseconds with no decimals; a missing figure prints as a dash.
QString ms(std::optional<double> value) {
  return value ? QString::number(*value, 'f', 0) : QStringLiteral("-");
}

QString chinese(const char* text) { return QString::fromUtf8(text); }

QString chineseFinding(const session::Finding& finding, const session::LineMeasurements& line,
                       const session::Diagnosis& diagnosis) {
  // A finding for an address absent from line.stations reads its figures from this
  // default-constructed entry.
  const session::StationMeasurements none;
  const session::StationMeasurements* m = measured(line, finding.station);
  if (m == nullptr) m = &none;
  const QString& code = finding.code;
  if (code == QLatin1String("echo")) {
    return chinese("适配器回送了 %1/%2 个请求: 检查适配器的回送设置（本工具已自动丢弃回送）")
        .arg(line.echoes)
        .arg(line.requests);
  }
  if (code == QLatin1String("idle-noise")) {
    return chinese("空闲线路上收到 %1 字节: 检查终端电阻、偏置电阻和屏蔽").arg(line.idleBytes);
  }
  if (code == QLatin1String("crc-errors")) {
    // The total shown is replies plus crcErrors, and crcErrors alone is the second figure.
    return chinese("%1 个应答中 %2 个 CRC 错误: 检查该模块附近的接线和终端电阻")
        .arg(m->replies + m->crcErrors)
        .arg(m->crcErrors);
  }
  if (code == QLatin1String("late-replies")) {
    // The suggested timeout is the diagnosis's line-wide recommendation, not a figure for this
    // station.
    return chinese("%1 个应答在超时后才到（最迟 %2 ms）: 把超时设为 %3 ms")
        .arg(m->late)
        .arg(ms(m->latestLateMs))
        .arg(diagnosis.recommendedTimeoutMs);
  }
  if (code == QLatin1String("slow")) {
    return chinese("响应时间 P99 %1 ms，远高于其他模块: 检查该模块的负载或它在长线路上的位置")
        .arg(ms(m->p99Ms));
  }
  if (code == QLatin1String("collision")) {
    return chinese("%1 个请求中 %2 个应答重叠，有多个模块使用此站地址: 给其中一个改站地址")
        .arg(m->requests)
        .arg(m->garbled);
  }
  // Used only when the station was found under other settings; otherwise this code falls through
  // to the generic sentence at the end.
  if (code == QLatin1String("other-settings") && m->foundAt) {
    return chinese("只在 %1 应答: 把它的通讯设置改成线路的 %2")
        .arg(session::describeLine(*m->foundAt), session::describeLine(line.settings));
  }
  if (code == QLatin1String("no-reply")) {
    return chinese("在任何设置下都未应答: 检查电源、接线和站地址");
  }
  // Uses the first entry of exceptions with its count; with no exceptions recorded, the generic
  // sentence is used instead. The code prints as two upper-case hex digits, so 0x0B shows as "0B".
  if (code == QLatin1String("refusing") && !m->exceptions.empty()) {
    const auto& [exception, count] = *m->exceptions.begin();
    return chinese("以异常码 %1 拒绝读取（%2 次）: 检查该模块的型号和固件")
        .arg(QStringLiteral("%1").arg(exception, 2, 16, QLatin1Char('0')).toUpper())
        .arg(count);
  }
  // A code without words of its own keeps the command line's sentence.
  return QStringLiteral("%1: %2").arg(code, finding.text);
}

// Escapes the cell text itself, so callers pass plain text.
QString cell(const QString& text, const char* align = "left") {
  return QStringLiteral("<td align=\"%1\">%2</td>").arg(QLatin1String(align), text.toHtmlEscaped());
}

}  // namespace

Quality quality(const QList<session::Finding>& findings) {
  // No findings means Good. Any one of the four fault codes makes it Fault, whatever else is
  // present, and any other mix is Warning.
  if (findings.isEmpty()) return Quality::Good;
  static const QStringList faults = {QStringLiteral("no-reply"), QStringLiteral("collision"),
                                     QStringLiteral("other-settings"), QStringLiteral("refusing")};
  const bool fault = std::any_of(findings.cbegin(), findings.cend(),
                                 [](const auto& f) { return faults.contains(f.code); });
  return fault ? Quality::Fault : Quality::Warning;
}

QString qualityText(Quality quality, Language language) {
  const bool english = language == Language::English;
  switch (quality) {
    case Quality::Good:
      return english ? QStringLiteral("good") : chinese("良好");
    case Quality::Warning:
      return english ? QStringLiteral("check") : chinese("注意");
    case Quality::Fault:
      return english ? QStringLiteral("fault") : chinese("故障");
  }
  // Reached only for a value outside the three enumerators, and gives an empty string.
  return {};
}

QString findingText(const session::Finding& finding, const session::LineMeasurements& line,
                    const session::Diagnosis& diagnosis, Language language) {
  return language == Language::English ? finding.text : chineseFinding(finding, line, diagnosis);
}

QString placedFindingText(const session::Finding& finding, const session::LineMeasurements& line,
                          const session::Diagnosis& diagnosis, Language language) {
  const bool english = language == Language::English;
  // Station 0 stands for the whole line.
  const QString where =
      finding.station == 0
          ? (english ? QStringLiteral("Line") : chinese("线路"))
          : (english ? QStringLiteral("Station %1") : chinese("站地址 %1")).arg(finding.station);
  return where + QStringLiteral(": ") + findingText(finding, line, diagnosis, language);
}

QString lineCheckHtml(const session::DoctorResult& check, Language language) {
  const bool english = language == Language::English;
  const auto words = [english](const char* zh, const char* en) {
    return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
  };
  const session::LineMeasurements& line = check.measurements;
  const session::Diagnosis& diagnosis = check.diagnosis;
  // The reads per station come from the first station's request count; with no stations the figure
  // is 0.
  const int requests = line.stations.isEmpty() ? 0 : line.stations.first().requests;
  // The page always starts on a new sheet, even when it follows module pages.
  QString html = QStringLiteral("<h2 style=\"page-break-before: always\">%1</h2>")
                     .arg(words("通讯检查", "Line check").toHtmlEscaped());
  html += QStringLiteral("<p>%1</p>")
              .arg(words("线路 %1，超时 %2 ms，每站读取 %3 次。",
                         "Line %1, timeout %2 ms, %3 reads per station.")
                       .arg(session::describeLine(line.settings))
                       .arg(line.timeoutMs)
                       .arg(requests)
                       .toHtmlEscaped());
  html +=
      QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
  const QList<std::pair<const char*, const char*>> headers = {
      {"站地址", "Station"},  {"请求", "Requests"},       {"应答", "Replies"},
      {"超时", "Timeouts"},   {"CRC 错误", "CRC errors"}, {"迟到", "Late"},
      {"异常", "Exceptions"}, {"中位 ms", "Median ms"},   {"P99 ms", "P99 ms"},
      {"通讯质量", "Quality"}};
  for (const auto& [zh, en] : headers) {
    html += QStringLiteral("<th>%1</th>").arg(words(zh, en).toHtmlEscaped());
  }
  html += QStringLiteral("</tr>");
  // One row per measured station, in line.stations order; its quality comes from the findings that
  // diagnosis.forStation returns for that station.
  for (const session::StationMeasurements& station : line.stations) {
    html += QStringLiteral("<tr>") + cell(QString::number(station.station)) +
            cell(QString::number(station.requests), "right") +
            cell(QString::number(station.replies), "right") +
            cell(QString::number(station.timeouts), "right") +
            cell(QString::number(station.crcErrors), "right") +
            cell(QString::number(station.late), "right") +
            cell(QString::number(station.exceptionCount()), "right") +
            cell(ms(station.medianMs), "right") + cell(ms(station.p99Ms), "right") +
            cell(qualityText(quality(diagnosis.forStation(station.station)), language)) +
            QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  html += QStringLiteral("<h3>%1</h3>").arg(words("发现", "Findings").toHtmlEscaped());
  if (diagnosis.findings.isEmpty()) {
    html += QStringLiteral("<p>%1</p>").arg(words("未发现问题。", "No findings.").toHtmlEscaped());
  } else {
    QStringList items;
    for (const session::Finding& finding : diagnosis.findings) {
      // The whole sentence is escaped once here, since findingText returns plain text.
      items << QStringLiteral("<li>%1</li>")
                   .arg(placedFindingText(finding, line, diagnosis, language).toHtmlEscaped());
    }
    html += QStringLiteral("<ul>%1</ul>").arg(items.join(QString()));
  }
  // A recommendation of zero or less means none is given, and the line is left out.
  if (diagnosis.recommendedTimeoutMs > 0) {
    html += QStringLiteral("<p>%1</p>")
                .arg(words("建议超时: %1 ms", "Recommended timeout: %1 ms")
                         .arg(diagnosis.recommendedTimeoutMs)
                         .toHtmlEscaped());
  }
  return html;
}

}  // namespace qv52l::report
