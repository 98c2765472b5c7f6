// The main window's controls, their list entries and tool tips.

#include "ui/classic/main_window_layout.h"

#include "device/register_map.h"
#include "ui/classic/caption_frame.h"
#include "ui/classic/main_window.h"
#include "ui/saved_config.h"
#include "ui/ui_fonts.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>

namespace qv52l {

using ui::ControlDef;
using Kind = ui::ControlKind;

namespace {

// Each entry gives a control's object name, kind, parent frame, geometry in twips, caption and
// font size, with a trailing flag on some frames. createControls makes the controls in this order,
// so a frame must come before the controls placed in it; a parent named later or not at all gives
// a null parent and trips the assertion. Sibling controls also stack in this order, so a later
// entry draws over an earlier one it overlaps.
constexpr std::array kLayout{
    ControlDef{"Label5", Kind::Label, nullptr, 225, 120, 9120, 615, "QV52-L 调试软件", 27.75},
    ControlDef{"Frame1", Kind::Frame, nullptr, 240, 840, 3810, 1095, "通迅口", 9},
    ControlDef{"ComboPort", Kind::List, "Frame1", 120, 240, 975, 300, "", 9},
    ControlDef{"Combt", Kind::List, "Frame1", 1200, 240, 1215, 330, "", 10.5},
    ControlDef{"StopBit", Kind::List, "Frame1", 2520, 240, 1215, 330, "", 10.5},
    ControlDef{"Parity", Kind::List, "Frame1", 2520, 600, 1215, 330, "", 10.5},
    ControlDef{"cmdClosePort", Kind::Button, "Frame1", 480, 600, 555, 345, "关闭", 9},
    ControlDef{"cmdOpenPort", Kind::Button, "Frame1", 1440, 585, 585, 345, "打开", 9},
    ControlDef{"Command1", Kind::Button, "Frame1", 4200, 225, 1335, 735, "自动查找", 0},
    ControlDef{"Frame15", Kind::Frame, nullptr, 4200, 1080, 975, 810, "站地址", 10.5},
    ControlDef{"Slaveaddr", Kind::TextBox, "Frame15", 105, 315, 735, 375, "0", 0},
    ControlDef{"Frame10", Kind::Frame, nullptr, 5280, 1080, 1215, 810, "通道选择", 10.5, true},
    ControlDef{"CHx", Kind::List, "Frame10", 120, 360, 975, 330, "", 10.5},
    ControlDef{"Command83", Kind::Button, nullptr, 6600, 1200, 1335, 495, "复位通信参数", 9},
    ControlDef{"Command59", Kind::Button, nullptr, 8040, 1080, 1335, 615, "重启模块", 0},
    ControlDef{"Frame3", Kind::Frame, nullptr, 240, 2025, 2655, 900, "实时温度(℃)", 10.5, true},
    ControlDef{"CH1", Kind::TextBox, "Frame3", 120, 315, 1455, 375, "", 0},
    ControlDef{"Command8", Kind::Button, "Frame3", 1680, 315, 840, 375, "读取", 0},
    ControlDef{"Frame2", Kind::Frame, nullptr, 3240, 2040, 2895, 900, "偏移值设置", 10.5, true},
    ControlDef{"Command3", Kind::Button, "Frame2", 120, 360, 855, 375, "设置", 0},
    ControlDef{"just1", Kind::TextBox, "Frame2", 1080, 360, 855, 375, "0", 0},
    ControlDef{"Command2", Kind::Button, "Frame2", 2040, 360, 735, 375, "读取", 0},
    ControlDef{"Frame4", Kind::Frame, nullptr, 6480, 2040, 3135, 915, "传感器类型设置", 10.5, true},
    ControlDef{"Command26", Kind::Button, "Frame4", 135, 360, 735, 375, "设置", 0},
    ControlDef{"Array_type_CH1", Kind::Combo, "Frame4", 990, 360, 1215, 330, "请选择", 10.5},
    ControlDef{"Command27", Kind::Button, "Frame4", 2295, 360, 750, 375, "读取", 0},
    ControlDef{"Command12", Kind::Button, nullptr, 8400, 2040, 1095, 285, "set all CH", 9},
    ControlDef{"Frame9", Kind::Frame, nullptr, 240, 3120, 2655, 810, "电阻值", 10.5, true},
    ControlDef{"resistance", Kind::TextBox, "Frame9", 105, 315, 1455, 375, "", 0},
    ControlDef{"Command11", Kind::Button, "Frame9", 1680, 315, 855, 375, "读取", 0},
    ControlDef{"Frame8", Kind::Frame, nullptr, 3240, 3120, 2895, 855, "K值设置", 10.5, true},
    ControlDef{"Command13", Kind::Button, "Frame8", 1680, 0, 1095, 285, "set all CH", 9},
    ControlDef{"Command10", Kind::Button, "Frame8", 75, 360, 735, 375, "设置", 0},
    ControlDef{"Array_Rp", Kind::TextBox, "Frame8", 960, 360, 975, 375, "", 0},
    ControlDef{"Command9", Kind::Button, "Frame8", 2040, 360, 735, 375, "读取", 0},
    ControlDef{"Frame7", Kind::Frame, nullptr, 6480, 3120, 3135, 855, "波特率", 10.5},
    ControlDef{"Command6", Kind::Button, "Frame7", 120, 360, 735, 375, "设置", 0},
    ControlDef{"bt", Kind::List, "Frame7", 960, 360, 1215, 330, "", 10.5},
    ControlDef{"Command7", Kind::Button, "Frame7", 2280, 360, 735, 375, "读取", 0},
    ControlDef{"Frame6", Kind::Frame, nullptr, 240, 4200, 2655, 855, "模块温度", 10.5},
    ControlDef{"NtcTemp", Kind::TextBox, "Frame6", 120, 360, 1455, 375, "", 0},
    ControlDef{"Command25", Kind::Button, "Frame6", 1680, 360, 855, 375, "读取", 0},
    ControlDef{"B_setmain", Kind::Frame, nullptr, 3240, 4200, 2895, 855, "B值设置", 10.5, true},
    ControlDef{"Command14", Kind::Button, "B_setmain", 1680, 0, 1095, 285, "set all CH", 9},
    ControlDef{"B_set", Kind::Button, "B_setmain", 75, 360, 735, 375, "设置", 0},
    ControlDef{"Array_Bx", Kind::TextBox, "B_setmain", 960, 360, 975, 375, "", 0},
    ControlDef{"B_read", Kind::Button, "B_setmain", 2040, 360, 735, 375, "读取", 0},
    ControlDef{"Frame24", Kind::Frame, nullptr, 6480, 4200, 3135, 855, "停止位", 10.5},
    ControlDef{"Command64", Kind::Button, "Frame24", 120, 360, 735, 375, "设置", 0},
    ControlDef{"usart_stop", Kind::List, "Frame24", 960, 360, 1215, 330, "", 10.5},
    ControlDef{"Command65", Kind::Button, "Frame24", 2280, 360, 735, 375, "读取", 0},
    ControlDef{"Frame11", Kind::Frame, nullptr, 240, 5280, 2655, 810, "ID", 10.5},
    ControlDef{"random_ID", Kind::TextBox, "Frame11", 105, 315, 1455, 375, "", 0},
    ControlDef{"Command58", Kind::Button, "Frame11", 1680, 315, 855, 375, "读取", 0},
    ControlDef{"Frame5", Kind::Frame, nullptr, 3240, 5280, 2910, 855, "站地址设置", 10.5},
    ControlDef{"Command21", Kind::Button, "Frame5", 75, 360, 855, 375, "设置", 0},
    ControlDef{"fhGPRSaddr", Kind::TextBox, "Frame5", 1035, 360, 855, 375, "", 0},
    ControlDef{"Command20", Kind::Button, "Frame5", 1935, 360, 855, 375, "读取", 0},
    ControlDef{"Frame23", Kind::Frame, nullptr, 6480, 5280, 3135, 795, "校验", 10.5},
    ControlDef{"Command60", Kind::Button, "Frame23", 120, 240, 735, 375, "设置", 0},
    ControlDef{"usart_PS", Kind::List, "Frame23", 960, 240, 1215, 330, "", 10.5},
    ControlDef{"Command57", Kind::Button, "Frame23", 2280, 240, 735, 375, "读取", 0},
    ControlDef{"Frame12", Kind::Frame, nullptr, 6480, 6240, 3135, 915, "通道使能", 10.5, true},
    ControlDef{"Command17", Kind::Button, "Frame12", 1920, 0, 1095, 285, "set all CH", 9},
    ControlDef{"Command16", Kind::Button, "Frame12", 120, 360, 735, 375, "设置", 0},
    ControlDef{"CH_EN", Kind::List, "Frame12", 960, 360, 1215, 330, "", 10.5},
    ControlDef{"Command15", Kind::Button, "Frame12", 2280, 360, 735, 375, "读取", 0},
    ControlDef{"Command23", Kind::Button, nullptr, 8400, 7200, 825, 330, "CLR", 0},
    ControlDef{"txtMonitor", Kind::Monitor, nullptr, 225, 7320, 9330, 1605, "", 9},
};

// A tool tip for a control named in kLayout.
struct ToolTipDef {
  const char* control;
  const char* text;
};

// Names must match kLayout entries: createControls looks each one up and calls setToolTip on the
// result without a null check.
constexpr std::array kToolTips{
    ToolTipDef{"Combt", "不支持43000"},
    ToolTipDef{"StopBit", "PC端停止位不支持1.5位"},
    ToolTipDef{"Parity", "校验"},
    ToolTipDef{"Command1", "请先关闭串口"},
    ToolTipDef{"Slaveaddr", "需要配置的设备的站地址，广播请用0"},
    ToolTipDef{"CHx", "传感器与模拟量共用通道选择"},
    ToolTipDef{"Command83",
               "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"},
    ToolTipDef{"Frame2", "(-12.8-12.7)"},
    ToolTipDef{"just1", "设置范围为(-12.8~12.7)"},
    ToolTipDef{"Array_Rp", "1-65535"},
    ToolTipDef{"Array_Bx", "1-65535"},
    ToolTipDef{"bt", "PC端不支持43000"},
    ToolTipDef{"usart_stop", "PC端不支持1.5，可使用2.0停止位测试"},
    ToolTipDef{"NtcTemp", "QV51K无此功能"},
    ToolTipDef{"random_ID", "随机ID，会重复"},
};

// The PC side's own lists; the module's lists come from the device layer, whose
// positions are the register codes.
const QStringList& pcStopBitEntries() {
  // Position 0 is one stop bit and 1 is two, which handOverPort turns into 1 or 2 stop bits.
  static const QStringList entries{"1", "2"};
  return entries;
}
// Positions 0 to 2; handOverPort passes the position on as the parity, clamped to 0 when nothing
// is selected.
const QStringList& pcParityEntries() {
  static const QStringList entries{"None", "Odd", "Even"};
  return entries;
}

// Ties a list control's name to the function that yields its entries.
struct EntriesDef {
  const char* list;
  const QStringList& (*entries)();
};

// Lists not named here, ComboPort among them, are created empty by createControls.
constexpr std::array kListEntries{
    EntriesDef{"Combt", &ui::pcRateEntries},
    EntriesDef{"StopBit", &pcStopBitEntries},
    EntriesDef{"Parity", &pcParityEntries},
    EntriesDef{"CHx", &device::channelEntries},
    EntriesDef{"Array_type_CH1", &device::sensorTypeEntries},
    EntriesDef{"bt", &device::deviceRateEntries},
    EntriesDef{"usart_stop", &device::stopBitEntries},
    EntriesDef{"usart_PS", &device::parityEntries},
    EntriesDef{"CH_EN", &device::enableEntries},
};

// Linear search by C-string comparison; an unknown name gives an empty list.
QStringList entriesOf(const char* list) {
  for (const EntriesDef& def : kListEntries) {
    // For "bt" this returns device::deviceRateEntries(), whose positions are the module's rate
    // codes.
    if (qstrcmp(def.list, list) == 0) return def.entries();
  }
  return {};
}

// Converts an entry's twip geometry to a pixel rectangle, passing each of the four values through
// ui::twips.
QRect pixels(const ControlDef& def) {
  return {ui::twips(def.left), ui::twips(def.top), ui::twips(def.width), ui::twips(def.height)};
}

}  // namespace

// Exposes the same table that createControls builds from, so that it can be read outside this
// file.
std::span<const ControlDef> ui::mainWindowLayout() { return kLayout; }

// Builds every control from kLayout in one pass, recording each in made by object name so that
// later controls find their parent frame, tool tips find their target and the window's member
// pointers get filled. Each widget is parented to the window or to its frame, so Qt's object tree
// frees it.
void frmMain::createControls() {
  QHash<QString, QWidget*> made;
  for (const ControlDef& def : kLayout) {
    // A null parent name means the window itself; otherwise the frame must already be in made.
    QWidget* parent = def.parent ? made.value(QString::fromLatin1(def.parent)) : this;
    Q_ASSERT(parent);
    const QString caption = QString::fromUtf8(def.caption);
    QWidget* widget = nullptr;
    switch (def.kind) {
      case Kind::Label: {
        auto* label = new QLabel(caption, parent);
        label->setAlignment(Qt::AlignCenter);
        widget = label;
        break;
      }
      case Kind::Frame: {
        auto* frame = new ui::CaptionFrame(caption, parent);
        frame->setHighlightCaption(def.highlight);
        widget = frame;
        break;
      }
      case Kind::Button:
        widget = new QPushButton(caption, parent);
        break;
      case Kind::TextBox: {
        auto* box = new QLineEdit(caption, parent);
        box->setAlignment(Qt::AlignCenter);
        widget = box;
        break;
      }
      // List and Combo both become combo boxes filled from kListEntries; only Combo lets the user
      // type into it.
      case Kind::List:
      case Kind::Combo: {
        auto* list = new QComboBox(parent);
        list->addItems(entriesOf(def.name));
        if (def.kind == Kind::Combo) {
          list->setEditable(true);
          list->setInsertPolicy(QComboBox::NoInsert);
          // The typed text is not matched against the entries: only a pick selects one.
          list->setCompleter(nullptr);
        }
        // A list starts with no entry selected.
        list->setCurrentIndex(-1);
        // Set after the index is cleared, so the caption is what remains in the edit field; with
        // no index chosen, selectedPosition still reports no selection.
        if (def.kind == Kind::Combo) list->setEditText(caption);
        widget = list;
        break;
      }
      case Kind::Monitor: {
        // The always-on vertical bar and wrapping at the widget width fold long traffic lines
        // instead of scrolling sideways.
        auto* monitor = new QPlainTextEdit(parent);
        monitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        monitor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        monitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // A generous tail of the traffic; older lines go so that appending stays cheap
        // however long the tool runs.
        monitor->setMaximumBlockCount(100000);
        // The monitor starts with a notice line; Command23 later replaces the whole text with a
        // single space.
        monitor->setPlainText(QStringLiteral("本软件不支持43000波特率\n"));
        widget = monitor;
        break;
      }
    }
    // The object name is what findChild, the take lookups below and the made table all go by.
    widget->setObjectName(QString::fromLatin1(def.name));
    // Geometry is relative to the parent: a control inside Frame1 at left 120 sits 120 twips from
    // the frame's left edge, not the window's.
    widget->setGeometry(pixels(def));
    // Set on every control: one without a size of its own has the window's font, not
    // the font of the frame it sits in.
    widget->setFont(ui::songFont(def.fontPoints(), def.kind == Kind::Label));
    if (def.kind == Kind::TextBox) ui::centreIdeographs(*qobject_cast<QLineEdit*>(widget));
    // Keyed by object name; the kLayout names are distinct, so no entry is overwritten.
    made.insert(widget->objectName(), widget);
  }
  // Tool tips are applied only after every control exists, so a tip may name a frame or a control
  // regardless of its place in kLayout.
  for (const ToolTipDef& tip : kToolTips) {
    made.value(QString::fromLatin1(tip.control))->setToolTip(QString::fromUtf8(tip.text));
  }

  // take casts the control found under a name to the member's pointer type; a missing name or a
  // control of another kind leaves the member null and asserts in debug builds.
  const auto take = [&made](auto*& member, const char* name) {
    member = qobject_cast<std::remove_reference_t<decltype(member)>>(
        made.value(QString::fromLatin1(name)));
    Q_ASSERT(member);
  };
  // Each member the window's methods use is filled here by its layout name, before any handler is
  // connected.
  take(Label5, "Label5");
  take(Frame1, "Frame1");
  take(ComboPort, "ComboPort");
  take(Combt, "Combt");
  take(StopBit, "StopBit");
  take(Parity, "Parity");
  take(cmdClosePort, "cmdClosePort");
  take(cmdOpenPort, "cmdOpenPort");
  take(Command1, "Command1");
  take(Slaveaddr, "Slaveaddr");
  take(CHx, "CHx");
  take(CH1, "CH1");
  take(just1, "just1");
  take(Array_type_CH1, "Array_type_CH1");
  take(resistance, "resistance");
  take(Array_Rp, "Array_Rp");
  take(bt, "bt");
  take(NtcTemp, "NtcTemp");
  take(Array_Bx, "Array_Bx");
  take(usart_stop, "usart_stop");
  take(random_ID, "random_ID");
  take(fhGPRSaddr, "fhGPRSaddr");
  take(usart_PS, "usart_PS");
  take(CH_EN, "CH_EN");
  take(Command23, "Command23");
  take(txtMonitor, "txtMonitor");

  // Only the heading label is drawn in blue, through its own palette.
  QPalette blue = Label5->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  Label5->setPalette(blue);

  // The auto-search button is carried but never shown.
  Command1->setVisible(false);
  // The two buttons that overlap a neighbour are drawn above it.
  made.value(QStringLiteral("Command12"))->raise();
  // txtMonitor comes later in kLayout and covers Command23's lower part (the monitor's top is at
  // 7320 twips, the button spans 7200 to 7530), so without the raise the monitor would draw over
  // it.
  Command23->raise();
}

}  // namespace qv52l
