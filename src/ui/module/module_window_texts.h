/*
 * Holds every text the module window shows as a namespace-scope constant, grouped by the part of
 * the window that uses it. Each is a C++17 inline variable, so each name is one object shared by
 * every file that includes this header. Numbered placeholders are filled with QString::arg, which
 * replaces every occurrence of the lowest-numbered one still present, so a text can repeat a value
 * by repeating its number. The two-argument arg fills two numbers in one pass, so a substituted
 * value containing a percent sign and a digit is not filled again by a later call. Several texts
 * are fragments that are joined to others by concatenation or passed as another text's argument.
 */
#pragma once

// Every text the module window shows, in one place.

#include <QString>

namespace qv52l::ui::texts {

inline const QString kTitle = QStringLiteral("QV52-L 模块总览");

// Connection bar.
inline const QString kConnection = QStringLiteral("连接");
inline const QString kPort = QStringLiteral("串口");
inline const QString kRate = QStringLiteral("波特率");
inline const QString kParity = QStringLiteral("校验");
inline const QString kStopBits = QStringLiteral("停止位");
inline const QString kStation = QStringLiteral("站地址");
// This holds the same text as kConnection, under its own name, so either can change without the
// other.
inline const QString kConnect = QStringLiteral("连接");
// stationGiven returns without a status or message on a NotOpen failure and leaves the report to
// this action.
inline const QString kDisconnect = QStringLiteral("断开");
inline const QString kParityNone = QStringLiteral("无");
inline const QString kParityOdd = QStringLiteral("奇");
inline const QString kParityEven = QStringLiteral("偶");
// It has one placeholder, filled with the device path, and kByIdName below has one as well.
inline const QString kDevicePath = QStringLiteral("设备: %1");
inline const QString kByIdName = QStringLiteral("by-id: %1");
inline const QString kNoPort = QStringLiteral("未发现串口");
inline const QString kChoosePort = QStringLiteral("请选择串口");
// These are the port forms the box accepts; findStation refuses any that parsePort marks as a
// network address.
inline const QString kPortTip =
    QStringLiteral("COMn、设备路径、tcp://主机[:端口] 或 rtu+tcp://主机:端口");
// %1 is the rate the PC-side port could not use; the text ends by telling the user to pick a rate
// and connect.
inline const QString kRateUnusable =
    QStringLiteral("无法使用波特率 %1：电脑一侧的串口不支持此速率。请选择波特率后点击“连接”。");

// Module card.
inline const QString kModule = QStringLiteral("模块");
inline const QString kModuleTemperature = QStringLiteral("模块温度");
inline const QString kId = QStringLiteral("ID");

// Channel table.
inline const QString kEnable = QStringLiteral("使能");
inline const QString kSensor = QStringLiteral("传感器");
inline const QString kTemperature = QStringLiteral("温度(℃)");
inline const QString kResistance = QStringLiteral("电阻值");
inline const QString kOffset = QStringLiteral("偏移值(℃)");
inline const QString kK = QStringLiteral("K值");
inline const QString kB = QStringLiteral("B值");
inline const QString kMin = QStringLiteral("最低(℃)");
inline const QString kMax = QStringLiteral("最高(℃)");
inline const QString kOn = QStringLiteral("开启");
inline const QString kOff = QStringLiteral("关闭");
// %1 is the value the module still holds while the edit is unwritten.
inline const QString kEdited = QStringLiteral("已修改，尚未写入（模块中为 %1）");
inline const QString kVerified = QStringLiteral("已写入并读回确认: %1");
// %1 is the value written and %2 the value read back, filled in that order.
inline const QString kDifferent = QStringLiteral("写入 %1，读回 %2");
// It has one placeholder, like kVerified above it.
inline const QString kNotWritten = QStringLiteral("写入 %1 失败");

// Actions.
inline const QString kReadAll = QStringLiteral("读取全部");
inline const QString kWriteChanges = QStringLiteral("写入更改");
inline const QString kDiscardEdits = QStringLiteral("放弃更改");
inline const QString kDiscard = QStringLiteral("放弃");
// %1 is the count of unwritten edits.
inline const QString kDiscardQuestion = QStringLiteral("放弃 %1 项未写入的更改?");
inline const QString kStartMonitor = QStringLiteral("开始监视");
inline const QString kStopMonitor = QStringLiteral("停止");
inline const QString kInterval = QStringLiteral("间隔");
inline const QString kIntervalSuffix = QStringLiteral(" 秒");
// The tip gives 0 as the fastest interval the line allows.
inline const QString kIntervalTip = QStringLiteral("0 = 线路允许的最快速度");
inline const QString kPause = QStringLiteral("暂停");
inline const QString kResume = QStringLiteral("继续");
// The tip says a pause freezes only the plot, while data keeps being recorded.
inline const QString kPauseTip = QStringLiteral("暂停时曲线不动，数据照常记录");
inline const QString kLog = QStringLiteral("记录到文件...");
inline const QString kStopLog = QStringLiteral("停止记录");
// A file that already holds a log: nothing is touched before the user has chosen.
inline const QString kLogExists =
    QStringLiteral("文件 %1 中已有记录。追加到它的末尾，还是覆盖它（连同 %2）？");
inline const QString kAppend = QStringLiteral("追加");
inline const QString kOverwrite = QStringLiteral("覆盖");
// It has three placeholders: the file, then what the file records, then what this session records.
inline const QString kLogOtherColumns =
    QStringLiteral("不能追加到 %1: 它记录的是%2，本次记录的是%3。请选择覆盖或另一个文件。");
// The text is split over two adjacent literals that the compiler joins into one; %1 is the file
// and %2 the file whose configuration differs.
inline const QString kLogOtherConfig = QStringLiteral(
    "不能追加到 %1: %2 "
    "中的配置与模块现在的配置不同（记录开始后有设置被改过）。请选择覆盖或另一个文件。");
// kLogOneModule, kLogStations and kLogOtherColumnsKind describe what a log records.
inline const QString kLogOneModule = QStringLiteral("一个模块");
// This text carries its own %1, so it has to be filled before it is passed into another text; in a
// chained arg it would otherwise pick up the next value.
inline const QString kLogStations = QStringLiteral("站地址 %1 的模块");
inline const QString kLogOtherColumnsKind = QStringLiteral("其他的列");
inline const QString kClearPlot = QStringLiteral("清除曲线");
// Clearing the plot also resets the lowest and highest temperatures.
inline const QString kClearPlotTip = QStringLiteral("清除曲线和最低、最高温度");
inline const QString kSaveConfig = QStringLiteral("保存配置...");
inline const QString kLoadConfig = QStringLiteral("载入配置...");

// Trend plot.
inline const QString kTimeAxis = QStringLiteral("时间");
// Clicking a legend entry toggles that channel's curve.
inline const QString kLegendTip = QStringLiteral("点击图例可显示或隐藏该通道的曲线");

// File dialogs.
inline const QString kCsvFilter = QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)");
// The ";;" separates the filters the Qt file dialog offers, so each of these strings holds two
// choices.
inline const QString kBackupFilter = QStringLiteral("配置文件 (*.json);;所有文件 (*)");
inline const QString kLogCaption = QStringLiteral("记录到文件");
inline const QString kSaveCaption = QStringLiteral("保存配置");
inline const QString kLoadCaption = QStringLiteral("载入配置");

// Restore dialog.
inline const QString kRestoreTitle = QStringLiteral("载入配置: 差异");
// %1 is the file and %2 the count of settings that differ.
inline const QString kRestoreIntro =
    QStringLiteral("文件 %1 与模块有 %2 项不同。勾选要写入模块的项:");
inline const QString kSettingColumn = QStringLiteral("设置");
inline const QString kFileColumn = QStringLiteral("文件");
inline const QString kModuleColumn = QStringLiteral("模块");
// The option also names the three communication parameters written with the station.
inline const QString kWithComm = QStringLiteral("同时写入站地址和通信参数（校验、停止位、波特率）");
inline const QString kWrite = QStringLiteral("写入");
inline const QString kCancel = QStringLiteral("取消");
// %1 is the file that matches the module.
inline const QString kNoDifference = QStringLiteral("模块的配置与文件 %1 相同，无需写入。");
// This marks a module value that was never read.
inline const QString kNotRead = QStringLiteral("(未读取)");
inline const QString kStatusColumn = QStringLiteral("状态");
// These seven status texts cover a restore row's fates: skipped, pending, verified, different,
// written but not read back, refused by the module, and unknown.
inline const QString kStatusSkipped = QStringLiteral("不写入");
inline const QString kStatusPending = QStringLiteral("未写入");
inline const QString kStatusVerified = QStringLiteral("已确认");
inline const QString kStatusDifferent = QStringLiteral("写入后不同");
inline const QString kStatusWritten = QStringLiteral("已写入，未读回");
inline const QString kStatusFailed = QStringLiteral("模块拒绝");
inline const QString kStatusUnknown = QStringLiteral("不确定是否写入");
inline const QString kClose = QStringLiteral("关闭");
inline const QString kNothing = QStringLiteral("无");

// Commissioning: the offset trim and the report.
inline const QString kTrim = QStringLiteral("零点校准...");
inline const QString kTrimTitle = QStringLiteral("零点校准");
// The intro names the steps in order: place the sensors, tick the channels, enter the reference,
// then start.
inline const QString kTrimIntro = QStringLiteral(
    "将传感器置于已知温度（冰水混合物或干井炉），勾选通道，输入基准温度，然后点击“开始”。");
inline const QString kTrimAll = QStringLiteral("全选");
inline const QString kReference = QStringLiteral("基准温度(℃)");
// The reference input's accepted range is given here as plain text.
inline const QString kReferenceAccepts = QStringLiteral("-3276.8 到 3276.7 之间的数值");
inline const QString kSamples = QStringLiteral("采样次数");
// The sample count is how many consecutive readings must stay within the band.
inline const QString kSamplesTip = QStringLiteral("连续多少次读数落在稳定范围内，通道才算稳定");
inline const QString kStableBand = QStringLiteral("稳定范围(℃)");
// One band serves two purposes, the spread between readings and the allowed difference from the
// reference after the trim.
inline const QString kStableBandTip =
    QStringLiteral("连续读数之间允许的差值，也是校准后读数与基准温度之间允许的偏差");
inline const QString kSettleTime = QStringLiteral("稳定时间");
// The settle time is a per-channel limit, applied once before the write and once after it.
inline const QString kSettleTimeTip = QStringLiteral("写入前、写入后，每个通道各自最多等待的时间");
inline const QString kChannelColumn = QStringLiteral("通道");
inline const QString kReadingColumn = QStringLiteral("当前读数(℃)");
inline const QString kStabilityColumn = QStringLiteral("稳定性");
inline const QString kMeanBefore = QStringLiteral("校准前均值(℃)");
inline const QString kOldOffset = QStringLiteral("原偏移值(℃)");
inline const QString kNewOffset = QStringLiteral("新偏移值(℃)");
inline const QString kMeanAfter = QStringLiteral("校准后均值(℃)");
inline const QString kVerdictColumn = QStringLiteral("结果");
inline const QString kSettled = QStringLiteral("稳定");
inline const QString kNotSettled = QStringLiteral("未稳定");
inline const QString kStart = QStringLiteral("开始");
inline const QString kStop = QStringLiteral("停止");
inline const QString kTrimSettling = QStringLiteral("正在等待读数稳定...");
inline const QString kTrimChecking = QStringLiteral("已写入新偏移值，正在检查读数...");
inline const QString kTrimmed = QStringLiteral("已校准");
inline const QString kTrimOutOfRange = QStringLiteral("所需偏移值超出范围，未改动");
// kTrimNotFollowed, kTrimNotVerified and kTrimStopped each end in %1, a trailing clause about the
// channel's offset.
inline const QString kTrimNotFollowed = QStringLiteral("读数未跟随，%1");
inline const QString kTrimNotVerified = QStringLiteral("模块中的偏移值与写入的不同，%1");
inline const QString kTrimStopped = QStringLiteral("已停止，%1");
inline const QString kPutBack = QStringLiteral("已恢复原偏移值");
inline const QString kNotPutBack = QStringLiteral("未能恢复原偏移值");
inline const QString kUnchanged = QStringLiteral("未改动");
// As with the texts above, %1 is a trailing clause.
inline const QString kTrimFailed = QStringLiteral("写入后线路中断，%1");
// %1: the offset the module may hold.
inline const QString kMayStillHold = QStringLiteral("未能恢复原偏移值，模块中可能仍为 %1");
// This is a status phrase with no placeholder.
inline const QString kRestoringOffset = QStringLiteral("正在恢复原偏移");
// %1: channels with what each may hold ("CH2 (0.9)"), %2: the channels' old offsets.
inline const QString kNotPutBackWarning =
    QStringLiteral("零点校准未能恢复原偏移值: %1。线路恢复后请在表格中写回原偏移值 %2。");
// %1 is the count of channels trimmed and %2 the count not trimmed.
inline const QString kTrimDone = QStringLiteral("零点校准完成: %1 个通道已校准，%2 个未校准");
inline const QString kNoChannel = QStringLiteral("请至少勾选一个通道。");
// %1 is the record file that could not be written.
inline const QString kRecordFailed = QStringLiteral("无法写入校准记录 %1");
inline const QString kReport = QStringLiteral("生成报告...");
inline const QString kReportTitle = QStringLiteral("生成调试报告");
// kReportOne takes a single station; kReportBus takes the count of ticked modules and their
// station list.
inline const QString kReportOne = QStringLiteral("模块: 站地址 %1");
inline const QString kReportBus = QStringLiteral("总线上勾选的 %1 个模块: 站地址 %2");
inline const QString kReportFile = QStringLiteral("报告文件");
inline const QString kBrowse = QStringLiteral("浏览...");
inline const QString kCheckMinutes = QStringLiteral("稳定性检查");
inline const QString kMinutesSuffix = QStringLiteral(" 分钟");
inline const QString kEngineer = QStringLiteral("调试工程师");
// The tip says an empty engineer name leaves a blank line for a handwritten signature.
inline const QString kEngineerTip = QStringLiteral("印在报告的签名栏；留空则留出空白手写");
inline const QString kGenerate = QStringLiteral("生成");
inline const QString kReportChecking = QStringLiteral("正在进行稳定性检查...");
inline const QString kReportCaption = QStringLiteral("保存报告");
inline const QString kPdfFilter = QStringLiteral("PDF 文件 (*.pdf);;所有文件 (*)");
// %1 is the saved report path; kReportSilent adds %2, the stations that did not answer.
inline const QString kReportSaved = QStringLiteral("报告已保存到 %1");
inline const QString kReportSilent = QStringLiteral("报告已保存到 %1；站地址 %2 未应答");
inline const QString kReportStopped = QStringLiteral("已停止，未生成报告");
inline const QString kReportFailed = QStringLiteral("无法写入报告 %1");

// Bus panel.
inline const QString kBus = QStringLiteral("总线");
// The tip below shows the station-list syntax of ranges and commas.
inline const QString kBusStations = QStringLiteral("站地址:");
inline const QString kBusStationsTip = QStringLiteral("要扫描的站地址，例如 1-30 或 1-12,15");
inline const QString kSweep = QStringLiteral("扫描总线");
inline const QString kStopSweep = QStringLiteral("停止扫描");
inline const QString kBusState = QStringLiteral("状态");
inline const QString kAnswering = QStringLiteral("应答");
inline const QString kNotAnswering = QStringLiteral("未应答");
inline const QString kCollision = QStringLiteral("冲突");
inline const QString kBackedUp = QStringLiteral("已备份");
inline const QString kBackupAll = QStringLiteral("全部备份...");
inline const QString kApplyTemplate = QStringLiteral("应用模板...");
inline const QString kBackupFolderCaption = QStringLiteral("全部备份到文件夹");
// %1 is the rejected list, quoted with escaped double quotes, and %2 is the reason.
inline const QString kBadStations = QStringLiteral("站地址列表 \"%1\" 无效: %2");
// It takes three values: done, total and the station being probed.
inline const QString kSweeping = QStringLiteral("正在扫描总线: %1/%2，站地址 %3");
// It takes two counts, modules answering and collisions.
inline const QString kSweepDone = QStringLiteral("扫描完成: %1 个模块应答，%2 处冲突");
// %1 is the module count, %2 the folder and %3 the count not answering.
inline const QString kBackupAllDone = QStringLiteral("已备份 %1 个模块到 %2，%3 个未应答");
// Some modules failed (a refused read, a file not written) or were never reached.
inline const QString kBackupAllPartial =
    QStringLiteral("已备份 %1 个模块到 %2，%3 个失败，%4 个未应答，%5 个未备份");
// %1 is the count of modules monitored.
inline const QString kMonitoringModules = QStringLiteral("正在监视 %1 个模块");
// %1 is the station and %2 how many times it missed.
inline const QString kMissedCycles = QStringLiteral("站地址 %1 未应答 %2 次");
inline const QString kTemplateCaption = QStringLiteral("选择模板（配置文件）");
// %1 is why the template cannot be used.
inline const QString kNotTemplate = QStringLiteral("无法使用这个模板: %1");
// The text ends in ": " so that a per-module result such as kTemplateSame or a filled
// kTemplateDiffers can follow it; %1 is the station and %2 the ID.
inline const QString kTemplateModule = QStringLiteral("站地址 %1 (ID %2): ");
inline const QString kTemplateSame = QStringLiteral("与模板相同");
inline const QString kTemplateDiffers = QStringLiteral("%1 处不同: %2");
// It takes five counts in a fixed order: differences, written, confirmed, inconsistent and failed.
inline const QString kTemplateCounts =
    QStringLiteral("差异 %1，写入 %2，已确认 %3，不一致 %4，失败 %5");
// "\n\n" separates the question from the per-module list that fills %2.
inline const QString kTemplateQuestion =
    QStringLiteral("把模板 %1 的通道设置写入以下模块（站地址和通讯设置不变）？\n\n%2");
inline const QString kTemplateCancelled = QStringLiteral("模板未写入");
// kTemplatePartial is used instead of this text whenever a module failed or was not written.
inline const QString kTemplateDone = QStringLiteral("模板 %1 已应用");
// A template that did not reach every module, or failed on some: never "已应用".
inline const QString kTemplatePartial =
    QStringLiteral("模板已写入 %1 个模块，%2 个失败，%3 个未写入");
// %1 is a module's line, which the text marks as not written.
inline const QString kTemplateNotWritten = QStringLiteral("%1，未写入");
// %1 is the template and %2 the per-module lines, separated by a blank line.
inline const QString kTemplateSummary = QStringLiteral("模板 %1:\n\n%2");
// It has the same three slots as kSweeping: done, total and station.
inline const QString kBusWorking = QStringLiteral("总线: %1/%2，站地址 %3");
// The text says the window has been closed.
inline const QString kStopped = QStringLiteral("窗口已关闭");
// A restore cut short: why, then every item's fate ("已确认: CH1 K值; 未写入: 校验").
inline const QString kRestoreStopped = QStringLiteral("写入中断: %1");
// %1 is a fate and %2 its items, as in the example above.
inline const QString kRestoreFates = QStringLiteral("%1: %2");
// bringToLine fills %1 with the bar's lineText(), %2 with the station and %3 with
// RestoreDialog::settingsText of the pending settings; %3 follows its particle directly, with no
// space.
inline const QString kPendingRestart =
    QStringLiteral("模块仍在 %1，站地址 %2 应答；写入的%3在模块重启后生效。");
// %1 is the file's module ID and %2 this module's ID.
inline const QString kOtherModule = QStringLiteral("文件来自模块 ID %1，此模块 ID 为 %2");

// Status bar.
inline const QString kCounters =
    QStringLiteral("请求 %1  应答 %2  超时 %3  CRC错误 %4  异常 %5  响应 最近 %6 中位 %7");
// Shown only once the line has seen any: late replies dropped, an adapter's echoes.
inline const QString kLateCount = QStringLiteral("  迟到 %1");
// It begins with two spaces, like kLateCount, which match the gaps between kCounters' seven
// fields, so it reads as one more field when placed after them.
inline const QString kEchoCount = QStringLiteral("  回显 %1");
// kMs wraps a number of milliseconds; kNoTime stands where no time is known.
inline const QString kMs = QStringLiteral("%1 ms");
inline const QString kNoTime = QStringLiteral("-");
// Each of these takes %1, filled with the connection that is opening or open.
inline const QString kConnecting = QStringLiteral("正在连接 %1...");
inline const QString kConnectCancelled = QStringLiteral("已取消连接");
inline const QString kConnected = QStringLiteral("已连接 %1");
// It takes three values: the connection, the module ID and the station.
inline const QString kModuleAnswers = QStringLiteral("已连接 %1：模块 ID %2 在站地址 %3 应答");
// It takes three values: the port, the line settings and the station; the text ends by pointing to
// the scan command.
inline const QString kNoModule = QStringLiteral(
    "%1 上没有模块应答（%2，站地址 %3）。请检查站地址、波特率和校验，或用 qv52l scan 扫描。");
// %1 is the count or list of edits waiting.
inline const QString kEditsWaiting = QStringLiteral("未写入的更改: %1");
inline const QString kDisconnected = QStringLiteral("已断开");
// The text asks the user to reconnect the adapter and press connect.
inline const QString kDeviceLost =
    QStringLiteral("串口设备已断开（适配器被拔出？），重新插入后点击“连接”");
inline const QString kReading = QStringLiteral("正在读取...");
inline const QString kReadDone = QStringLiteral("读取完成");
// kWriting takes the item count; kWriteDone takes confirmed and differing counts.
inline const QString kWriting = QStringLiteral("正在写入 %1 项...");
inline const QString kWriteDone = QStringLiteral("写入完成: %1 项已确认，%2 项不同");
inline const QString kNothingToWrite = QStringLiteral("没有修改过的项");
inline const QString kMonitoring = QStringLiteral("正在监视");
inline const QString kMonitorStopped = QStringLiteral("监视已停止");
// %1 is the log file.
inline const QString kLogging = QStringLiteral("正在记录到 %1");
inline const QString kSaved = QStringLiteral("配置已保存到 %1");
// %1 is the module's communication settings and %2 its station.
inline const QString kWroteComm = QStringLiteral("模块现在的通信参数: %1，站地址 %2");

// Messages.
inline const QString kRefused = QStringLiteral("%1 不接受 \"%2\"。可接受: %3");
// %1 is the port and %2 a reason, such as one of the three texts that follow.
inline const QString kOpenFailed = QStringLiteral("无法打开串口 %1: %2");
inline const QString kPortMissing = QStringLiteral("串口不存在");
inline const QString kPortBusy = QStringLiteral("串口已被其他程序占用");
// This reason names the group the user must join before logging in again.
inline const QString kPortPermission =
    QStringLiteral("没有权限打开串口（请将用户加入 dialout 组后重新登录）");
// stationGiven fills this with kSetAddressTitle and a reason in one two-argument arg call.
inline const QString kFailure = QStringLiteral("%1 失败: %2");
inline const QString kNoReply = QStringLiteral("模块无应答");
// %1 is the exception code and %2 its description.
inline const QString kException = QStringLiteral("模块返回异常 %1 (%2)");
// A station write that was not sent: the new station is taken, or no module's station.
inline const QString kStationNotFree = QStringLiteral("新站地址已有模块应答或不可用，未写入站地址");
// refusalText fills %1 with the taken station and %2 with the answerer's ID, then appends "。" and
// kPickFreeStation.
inline const QString kStationTaken = QStringLiteral("站地址 %1 已有模块应答 (ID %2)，未写入站地址");
// This is the same as kStationTaken without the ID, for a taken station whose answerer gave none.
inline const QString kStationTakenNoId = QStringLiteral("站地址 %1 已有模块应答，未写入站地址");
// %1 is the station; refusalText appends "。" and kFreeOthersFirst.
inline const QString kStationCollision =
    QStringLiteral("站地址 %1 有多个模块同时应答，未写入站地址");
// This is a reason text for a port that is not open.
inline const QString kNotOpen = QStringLiteral("串口未打开");
// %1 is the file and %2 the reason.
inline const QString kFileFailed = QStringLiteral("无法写入文件 %1: %2");
inline const QString kNotBackup = QStringLiteral("无法载入这个配置文件: %1");

// Logs read back into the trend, and its zoom.
inline const QString kOpenLog = QStringLiteral("打开记录...");
inline const QString kOpenLogCaption = QStringLiteral("打开记录");
// The tip names the two kinds of log the plot can open.
inline const QString kOpenLogTip =
    QStringLiteral("在曲线中查看记录文件（qv52l watch --csv 或本窗口所记录的）");
inline const QString kResetZoom = QStringLiteral("重置缩放");
// The zoom reset returns to the full time range after wheel zoom and drag.
inline const QString kResetZoomTip = QStringLiteral("滚轮缩放、拖动平移之后，回到完整的时间范围");
// kLogRefused takes a file and a reason; kLogShown takes a file and a row count.
inline const QString kLogRefused = QStringLiteral("无法打开记录 %1: %2");
inline const QString kLogShown = QStringLiteral("已打开记录 %1: %2 行；清除曲线后回到实时曲线");

// The line doctor on the bus panel.
inline const QString kDiagnoseLine = QStringLiteral("诊断线路");
// Pressing the button a second time stops the diagnosis.
inline const QString kDiagnoseLineTip =
    QStringLiteral("按连接栏的设置，逐个读取勾选的模块，找出线路和各站的问题（再按一次停止）");
inline const QString kStopDiagnosis = QStringLiteral("停止诊断");
inline const QString kLineQuality = QStringLiteral("通讯质量");
inline const QString kNoTickedModules = QStringLiteral("请先扫描总线并勾选要诊断的模块");
inline const QString kDoctorListening = QStringLiteral("诊断线路: 监听空闲线路");
// It takes the read number, the total and the station.
inline const QString kDoctorReading = QStringLiteral("诊断线路: 读取 %1/%2，站地址 %3");
// %1 is the station and %2/%3 the progress of probing other settings.
inline const QString kDoctorProbing = QStringLiteral("诊断线路: 以其他设置查找站地址 %1 (%2/%3)");
inline const QString kDoctorStopped = QStringLiteral("线路诊断已停止，没有结论");
inline const QString kDoctorClean = QStringLiteral("线路诊断: 未发现问题");
inline const QString kDoctorFound = QStringLiteral("线路诊断: %1 项发现");
// The text is split over two literals joined at compile time, with eight placeholders in order,
// and "\n\n" sets off the findings in %4.
inline const QString kDoctorSummary = QStringLiteral(
    "线路 %1，超时 %2 ms，每站读取 %3 次。\n\n%4\n\n建议超时: %5 ms；监视速率: 每秒 %6 轮"
    "（%7 时每秒 %8 轮）");
inline const QString kDoctorNoFindings = QStringLiteral("未发现问题。");
// Both texts take a timeout in milliseconds.
inline const QString kDoctorApplyTimeout = QStringLiteral("采用 %1 ms 超时");
inline const QString kDoctorTimeoutSet = QStringLiteral("通讯超时已设为 %1 ms");

// The bus panel's station work: giving a module its station, and finding one.
inline const QString kSetAddress = QStringLiteral("设置站地址...");
// stationGiven uses this as kFailure's %1.
inline const QString kSetAddressTitle = QStringLiteral("设置站地址");
// This text has no placeholder; it describes the module reached through station 0.
inline const QString kAddressLone = QStringLiteral("线路上唯一的模块（经站地址 0 找到）");
inline const QString kAddressAt = QStringLiteral("站地址为以下值的模块:");
inline const QString kAddressNew = QStringLiteral("新站地址:");
// The hint states the check made before writing: the new station is queried first.
inline const QString kAddressHint = QStringLiteral("写入前先询问新站地址：已有模块应答时不写入。");
// %1 is the station the module already holds.
inline const QString kAddressSame = QStringLiteral("模块已在站地址 %1");
// giveStation fills %1 with the new station for the status line.
inline const QString kAddressing = QStringLiteral("正在设置站地址 %1...");
// stationGiven passes the ID, then the old station, then the new one, e.g. 7, 3, 12.
inline const QString kAddressDone = QStringLiteral("模块 ID %1 的站地址已从 %2 改为 %3");
// The order here is ID, new station, old station, the reverse of kAddressDone's last two.
inline const QString kAddressPending =
    QStringLiteral("模块 ID %1 已保存站地址 %2，重启后生效；在此之前仍在站地址 %3 应答");
// refusalText gives %1 either kSeveralAtZero or an already filled kSeveralAt.
inline const QString kAddressRefused = QStringLiteral("未写入站地址: %1");
// This text is used when the dialog gave no source station.
inline const QString kSeveralAtZero =
    QStringLiteral("站地址 0 有多个模块同时应答：线路上只留下新模块，或选择它现在的站地址");
// %1 is filled with the source station before the result goes into kAddressRefused.
inline const QString kSeveralAt =
    QStringLiteral("站地址 %1 有多个模块同时应答：线路上只留下其中一个");
// refusalText appends this after kStationTaken or kStationTakenNoId.
inline const QString kPickFreeStation = QStringLiteral("请选择没有模块应答的站地址");
// refusalText appends this after kStationCollision.
inline const QString kFreeOthersFirst = QStringLiteral("请先给这些模块其他站地址");
// The module acknowledged the station but was not found there with its ID.
inline const QString kAddressNotConfirmed =
    QStringLiteral("模块确认了站地址 %1，但未能在站地址 %1 找到同一模块（原站地址 %2）");
// stationGiven uses this text when there is no source station, and kNoModuleAt, filled with the
// source, when there is one.
inline const QString kNoModuleAtZero =
    QStringLiteral("站地址 0 没有模块应答：请检查接线、波特率和校验");
inline const QString kNoModuleAt = QStringLiteral("站地址 %1 没有模块应答");
// %1 is result.from, used for an Exception failure whose exceptionCode is 0.
inline const QString kBadReportedStation =
    QStringLiteral("模块报告的站地址为 %1，不是有效的站地址，未写入站地址");

// Finding a module that does not answer at the line's settings.
inline const QString kFindModule = QStringLiteral("查找...");
// The tip matches findStation's grid: every PC rate crossed with every parity, at the bar's
// station.
inline const QString kFindTip = QStringLiteral("以电脑支持的每种波特率和校验查找连接栏中的站地址");
// %1 is the station, %2/%3 the probes done and total, and %4 the settings being probed, e.g.
// station 5 at 3 of 24.
inline const QString kFinding = QStringLiteral("正在查找站地址 %1: %2/%3，%4");
// It takes the station, the ID and the wanted settings.
inline const QString kFoundHere = QStringLiteral("站地址 %1 的模块 (ID %2) 以当前设置 %3 应答");
// %4 appears twice; stationFound fills %3 and %4 with one arg(there, line) call, so both %4 become
// the wanted settings.
inline const QString kFoundElsewhere = QStringLiteral(
    "站地址 %1 的模块 (ID %2) 以 %3 应答，线路设置为 %4。\n\n把模块的通信参数改为 %4？");
// This is the confirm button's text, and %1 is the wanted settings.
inline const QString kBringToLine = QStringLiteral("改为 %1");
// This goes only to the status line when the user declines; %3 is where the module answered.
inline const QString kFoundLeft = QStringLiteral("站地址 %1 的模块 (ID %2) 以 %3 应答，未修改");
// %1 is the station and %2 the settings where several modules answered.
inline const QString kFoundCollision = QStringLiteral("站地址 %1 以 %2 有多个模块同时应答");
// stationFound picks this text for a whole search and kFindStopped for one that did not reach its
// total.
inline const QString kNotFound = QStringLiteral("站地址 %1 在所有波特率和校验下均未应答");
inline const QString kFindStopped = QStringLiteral("查找已停止，站地址 %1 尚未找到");
// findStation shows this instead of scanning when the port parses as a network address.
inline const QString kFindNetwork = QStringLiteral(
    "经网络连接时，线路设置由服务器决定，无法以其他波特率查找：请在服务器上检查波特率和校验");
// Settings the port would not take were not tried: the search is not whole.
inline const QString kNotTried = QStringLiteral("（端口不接受、未查找: %1）");
// %3 appears twice and is filled once with the bar's lineText().
inline const QString kBroughtToLine =
    QStringLiteral("站地址 %1 的模块 (ID %2) 已改为 %3，并已在 %3 应答");
// %1 is either the line's reason or a filled kLineNotTaken.
inline const QString kBringFailed = QStringLiteral("通信参数未改完: %1");
// %1 is the bar's lineText() after the writes.
inline const QString kLineNotTaken = QStringLiteral("模块确认了写入，但未在 %1 应答");

// The cabinet file of the plant's names ("标签...", "编辑标签...").
inline const QString kTagsButton = QStringLiteral("标签...");
// The tip lists where tag names appear once a cabinet file is chosen.
inline const QString kTagsTip = QStringLiteral(
    "选择机柜文件（qv52l tags init 生成）：趋势图例、光标、记录的列名和调试报告显示其位号");
inline const QString kTagsCaption = QStringLiteral("打开标签文件");
inline const QString kTagsFilter = QStringLiteral("机柜文件 (*.json);;所有文件 (*)");
inline const QString kTagsRefused = QStringLiteral("标签文件无法使用：%1");
// It takes three values: the file, the module count and the tag count.
inline const QString kTagsLoaded = QStringLiteral("已载入标签文件 %1：%2 个模块，%3 个位号");
// It begins with a full-width semicolon, so it is appended to kTagsLoaded rather than used alone.
inline const QString kTagsBesides = QStringLiteral("；文件中的站地址 %1 不在总线列表中");
inline const QString kEditTagsButton = QStringLiteral("编辑标签...");
// The tip notes the fallback: with no tag file, one is created from the bus list.
inline const QString kEditTagsTip =
    QStringLiteral("编辑所用标签文件的位号和描述；没有标签文件时，从总线列表中的模块新建一个");
inline const QString kSaveTagsCaption = QStringLiteral("保存标签文件");
inline const QString kNothingToTag = QStringLiteral("请先扫描总线或选择标签文件");

// The trim on a cabinet day: switched-off channels, and why a channel does not settle.
// %1: the channel ("CH16").
inline const QString kTrimSwitchedOff = QStringLiteral("%1 关闭，跳过");
// %1: the spread of the channel's readings, %2: the band (degrees).
inline const QString kTrimSpread = QStringLiteral("波动 %1 ℃ > 稳定范围 %2 ℃");
// %1: readings in a row so far, %2: readings needed.
inline const QString kTrimRun = QStringLiteral("连续 %1/%2 次");
// %1: kTrimSpread or kTrimRun.
inline const QString kTrimNotSettledWhy = QStringLiteral("未稳定（%1），未改动");
// %1 is kTrimSpread or kTrimRun, as for kTrimNotSettledWhy, and %2 a trailing clause about the
// offset.
inline const QString kTrimNotSettledAfter = QStringLiteral("写入后读数未稳定（%1），%2");

// The trend with a cabinet: many modules, many curves.
// %1: curves listed, %2: curves with a value at the cursor.
inline const QString kCursorNearest = QStringLiteral("离指针最近的 %1 条，共 %2 条");
// A single click copies every module's values.
inline const QString kCursorCopyHint = QStringLiteral("单击: 复制全部模块的数值");
// %1: values copied.
inline const QString kCursorCopied = QStringLiteral("已复制 %1 个数值到剪贴板");
// kOnlyThisModule and kShowAll narrow the curves and restore them.
inline const QString kOnlyThisModule = QStringLiteral("只显示此模块");
inline const QString kShowAll = QStringLiteral("全部显示");
// %1: the channel ("CH3").
inline const QString kOnlyThisChannel = QStringLiteral("只显示各模块的 %1");

// Files of a job, the module table and reasons in the window's language.
inline const QString kConnectionLost =
    QStringLiteral("网络连接已断开，请检查网络和网关后点击“连接”");
// The text repeats the two network forms listed in kPortTip.
inline const QString kBadNetworkAddress =
    QStringLiteral("网络地址无效。请写 tcp://主机[:端口] 或 rtu+tcp://主机:端口");

// kCabinetCaption asks for the bus backup list file.
inline const QString kRestoreCabinet = QStringLiteral("恢复机柜...");
inline const QString kCabinetCaption = QStringLiteral("选择总线备份清单（bus.json）");
// %1 is why the list cannot be used.
inline const QString kNotCabinet = QStringLiteral("无法使用这个备份清单: %1");
// %1 is a station listed twice in the list.
inline const QString kStationTwice = QStringLiteral("站地址 %1 出现两次");
// "\n\n" sets off the per-module list in %2 from the question.
inline const QString kCabinetQuestion =
    QStringLiteral("按清单 %1 把各模块的通道设置恢复为其备份（站地址和通讯设置不变）？\n\n%2");
// These texts report a cabinet restore's end; kCabinetPartial is used instead of kCabinetDone
// whenever a module was not brought back.
inline const QString kCabinetSame = QStringLiteral("与备份相同");
inline const QString kCabinetCancelled = QStringLiteral("机柜未恢复");
inline const QString kCabinetDone = QStringLiteral("机柜已按 %1 恢复");
// Not every module brought to its backup: never "已恢复".
inline const QString kCabinetPartial =
    QStringLiteral("机柜已恢复 %1 个模块，%2 个失败，%3 个未写入");
// %1 is the list and %2 the per-module lines, separated by a blank line.
inline const QString kCabinetSummary = QStringLiteral("恢复机柜 %1:\n\n%2");
// The text ends in ": " for a per-module result; it takes the new ID, the backup's ID and the
// station.
inline const QString kReplacement =
    QStringLiteral("更换的模块（ID %1，备份中为 ID %2），按站地址 %3 的备份恢复: ");

// It begins with a full-width semicolon, so it is appended to another message rather than shown
// alone.
inline const QString kLastLineCut = QStringLiteral("；最后一行不完整，已忽略");

// This is a plain label with no placeholder.
inline const QString kCopyToSelected = QStringLiteral("复制到所选通道");

// One job at a time on the line; monitoring gives way to the others.
inline const QString kMonitorPaused = QStringLiteral("监视已暂停：%1");
// The kPausedFor texts are short activity phrases that fit kMonitorPaused's %1.
inline const QString kPausedForConnect = QStringLiteral("正在连接");
inline const QString kPausedForRead = QStringLiteral("正在读取");
inline const QString kPausedForWrite = QStringLiteral("正在写入");
inline const QString kPausedForBackup = QStringLiteral("正在备份");
inline const QString kPausedForSweep = QStringLiteral("正在扫描");
inline const QString kPausedForDoctor = QStringLiteral("正在诊断线路");
inline const QString kPausedForTrim = QStringLiteral("正在校准");
inline const QString kPausedForReport = QStringLiteral("正在生成报告");
// kLineBusy is shown while another job holds the line, and kWaitingForJob while a job is being let
// to finish.
inline const QString kLineBusy = QStringLiteral("请等待当前操作结束");
inline const QString kWaitingForJob = QStringLiteral("正在等待当前操作安全结束...");

// Closing the window.
inline const QString kCloseDiscardQuestion = QStringLiteral("放弃 %1 项未写入的更改并关闭?");
// kCloseDiscardQuestion takes the count of unwritten edits; kCloseLogQuestion and
// kCloseWriteQuestion take no value.
inline const QString kCloseLogQuestion = QStringLiteral("正在记录到文件，停止记录并关闭?");
inline const QString kStopLogAndClose = QStringLiteral("停止记录");
// kWait is the answer button for this question.
inline const QString kCloseWriteQuestion = QStringLiteral("模板写入进行中，等待其结束?");
inline const QString kWait = QStringLiteral("等待");

// A port lost while monitoring: the window reopens it until it is back.
inline const QString kReopening = QStringLiteral("%1；每 %2 秒重新打开端口，监视继续...");
// kReopening takes a reason and an interval in seconds; this text reports the port back.
inline const QString kReopened = QStringLiteral("端口已恢复，监视继续");

}  // namespace qv52l::ui::texts
