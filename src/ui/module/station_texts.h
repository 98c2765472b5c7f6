#pragma once

// The bus panel's texts for giving a module its station and for finding a module's line
// settings, beside the window's other texts.

#include <QString>

namespace qv52l::ui::texts {

// Giving a module its station.
inline const QString kSetAddress = QStringLiteral("设置站地址...");
inline const QString kSetAddressTitle = QStringLiteral("设置站地址");
inline const QString kAddressLone = QStringLiteral("线路上唯一的模块（经站地址 0 找到）");
inline const QString kAddressAt = QStringLiteral("站地址为以下值的模块:");
inline const QString kAddressNew = QStringLiteral("新站地址:");
inline const QString kAddressHint = QStringLiteral("写入前先询问新站地址：已有模块应答时不写入。");
inline const QString kAddressSame = QStringLiteral("模块已在站地址 %1");
inline const QString kAddressing = QStringLiteral("正在设置站地址 %1...");
inline const QString kAddressDone = QStringLiteral("模块 ID %1 的站地址已从 %2 改为 %3");
inline const QString kAddressPending =
    QStringLiteral("模块 ID %1 已保存站地址 %2，重启后生效；在此之前仍在站地址 %3 应答");
inline const QString kAddressRefused = QStringLiteral("未写入站地址: %1");
inline const QString kSeveralAtZero =
    QStringLiteral("站地址 0 有多个模块同时应答：线路上只留下新模块，或选择它现在的站地址");
inline const QString kSeveralAt =
    QStringLiteral("站地址 %1 有多个模块同时应答：线路上只留下其中一个");
inline const QString kPickFreeStation = QStringLiteral("请选择没有模块应答的站地址");
inline const QString kFreeOthersFirst = QStringLiteral("请先给这些模块其他站地址");
// The module acknowledged the station but was not found there with its ID.
inline const QString kAddressNotConfirmed =
    QStringLiteral("模块确认了站地址 %1，但未能在站地址 %1 找到同一模块（原站地址 %2）");
inline const QString kNoModuleAtZero =
    QStringLiteral("站地址 0 没有模块应答：请检查接线、波特率和校验");
inline const QString kNoModuleAt = QStringLiteral("站地址 %1 没有模块应答");
inline const QString kBadReportedStation =
    QStringLiteral("模块报告的站地址为 %1，不是有效的站地址，未写入站地址");

// Finding a module that does not answer at the line's settings.
inline const QString kFindModule = QStringLiteral("查找...");
inline const QString kFindTip = QStringLiteral("以电脑支持的每种波特率和校验查找连接栏中的站地址");
inline const QString kFinding = QStringLiteral("正在查找站地址 %1: %2/%3，%4");
inline const QString kFoundHere = QStringLiteral("站地址 %1 的模块 (ID %2) 以当前设置 %3 应答");
inline const QString kFoundElsewhere = QStringLiteral(
    "站地址 %1 的模块 (ID %2) 以 %3 应答，线路设置为 %4。\n\n把模块的通信参数改为 %4？");
inline const QString kBringToLine = QStringLiteral("改为 %1");
inline const QString kFoundLeft = QStringLiteral("站地址 %1 的模块 (ID %2) 以 %3 应答，未修改");
inline const QString kFoundCollision = QStringLiteral("站地址 %1 以 %2 有多个模块同时应答");
inline const QString kNotFound = QStringLiteral("站地址 %1 在所有波特率和校验下均未应答");
inline const QString kFindStopped = QStringLiteral("查找已停止，站地址 %1 尚未找到");
inline const QString kFindNetwork = QStringLiteral(
    "经网络连接时，线路设置由服务器决定，无法以其他波特率查找：请在服务器上检查波特率和校验");
// Settings the port would not take were not tried: the search is not whole.
inline const QString kNotTried = QStringLiteral("（端口不接受、未查找: %1）");
inline const QString kBroughtToLine =
    QStringLiteral("站地址 %1 的模块 (ID %2) 已改为 %3，并已在 %3 应答");
inline const QString kBringFailed = QStringLiteral("通信参数未改完: %1");
inline const QString kLineNotTaken = QStringLiteral("模块确认了写入，但未在 %1 应答");

}  // namespace qv52l::ui::texts
