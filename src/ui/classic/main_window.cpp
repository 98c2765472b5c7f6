/*
 * Builds and runs the tool's main window. The constructor lays out the controls, creates the
 * command channel with a monitor writer, a message sink and a reply decoder, and wires every
 * command button to one executor. The first show centres the window and runs the load, which
 * creates the port connection and the auto-detect engine; the unload, reached by closing or by
 * destruction, closes the port and drops both. runCommand walks a command's steps to blank fields,
 * check selections and send the built frame, and replies come back through the channel's decoder
 * into applyDecoded, which updates one field or shows a message.
 */
#include "ui/classic/main_window.h"

#include "build_config.h"
#include "device/register_map.h"
#include "ui/app_icon.h"
#include "ui/classic/main_window_layout.h"
#include "ui/message_box.h"
#include "ui/ui_fonts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>

namespace qv52l {

using device::Decoded;
using device::Field;

namespace {
constexpr int kClientWidth = 9765;
constexpr int kClientHeight = 9075;
}  // namespace

// Each ConnectionLink method falls back to closed, no-op or empty while no connection exists, that
// is before load and after unload.
bool frmMain::ConnectionLink::portOpen() const { return owner_.oComm && owner_.oComm->PortOpen(); }

void frmMain::ConnectionLink::sendData(const Bytes& data) {
  if (owner_.oComm) owner_.oComm->SendData(data);
}

Bytes frmMain::ConnectionLink::getData() {
  return owner_.oComm ? owner_.oComm->GetData() : Bytes{};
}

// The window flags leave only a title and a close button, with the fixed-size dialog hint;
// messages go to ui::messageBoxSink until setMessageSink replaces it.
frmMain::frmMain(SerialLibrary& library, TickSource ticks, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      library_(library),
      ticks_(std::move(ticks)),
      messages_(ui::messageBoxSink(this, ui::OkCaption::Fixed)) {
  setObjectName(QStringLiteral("frmMain"));
  // The caption names the release as major.minor ("V1.2" for 1.2.0).
  setWindowTitle(QStringLiteral("QV52-L 调试软件 ") +
                 QString::fromUtf8(build::kMakerUrl).toUpper() + QStringLiteral(" V") +
                 QString::fromLatin1(build::kVersion).section(u'.', 0, 1));
  setWindowIcon(ui::applicationIcon());
  setFont(ui::songFont(ui::kWindowFontPoints));
  setFixedSize(ui::twips(kClientWidth), ui::twips(kClientHeight));
  timerPCComm.setObjectName(QStringLiteral("timerPCComm"));

  // Controls come first: connectCommands and createModuleWindowEntry look up buttons and the
  // monitor, and the channel's monitor callback writes into txtMonitor.
  createControls();

  channel_ = std::make_unique<CommandChannel>(
      link_, [this](const QString& text) { writeMonitor(text); },
      [this](const UserMessage& message) { messages_(message); });
  // Each reply is decoded by the reply kind the channel passes with it, and the result is applied
  // to the window's fields.
  channel_->setDecoder([this](std::int32_t kind, const Bytes& reply) {
    applyDecoded(device::decodeReply(kind, reply));
  });

  connectCommands();
  createModuleWindowEntry();
}

frmMain::~frmMain() {
  // A window destroyed without having been closed still lets go of its port.
  if (loaded_ && !unloaded_) Form_Unload();
}

void frmMain::setMessageSink(MessageSink sink) { messages_ = std::move(sink); }

void frmMain::setVisible(bool visible) {
  if (visible && !loaded_) {
    // Placed first, so that a box of the load shows over where the window will be.
    centreOnScreen();
    // The load runs only once, guarded by loaded_; later shows just make the window visible.
    Form_Load();
  }
  QWidget::setVisible(visible);
}

void frmMain::Form_Load() {
  loaded_ = true;
  channel_->AllowMonitor = true;
  // An engine exists from load on; Command1_Click releases it and makes a fresh one for each scan.
  oAC = new cAutoComm(this);
  oComm = std::make_unique<cComm>(library_, ticks_);
  connect(oComm.get(), &cComm::OnComm, channel_.get(), &CommandChannel::onComm);
  connect(oComm.get(), &cComm::deviceLost, this, [this] {
    // The connection has closed itself; the panel returns to its state after "关闭".
    SetButtonState();
    setLineSettingsEnabled(true);
  });
  StopBit->setCurrentIndex(0);
  Parity->setCurrentIndex(0);
  oComm->InitObject(&timerPCComm);
  SetButtonState();
  fillPortListAndRestore();
}

void frmMain::Form_Unload() {
  unloaded_ = true;
  // releaseEngine runs while oComm still exists, so it can disconnect the engine from the
  // connection; once the connection is reset, ConnectionLink sees no port.
  oComm->CloseComm();
  releaseEngine();
  channel_->Timer1.stop();
  oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* event) {
  // The unload and unloadedSignal happen at most once, and a window that was never shown skips
  // both.
  if (loaded_ && !unloaded_) {
    Form_Unload();
    emit unloadedSignal();
  }
  event->accept();
}

void frmMain::centreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Centres the window's current size in the screen's available area; with no primary screen the
  // window stays where it is.
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void frmMain::connectCommands() {
  for (const device::CommandDefinition& command : device::commandTable()) {
    // Buttons are found by the object names createControls gave them; a name missing from the
    // layout asserts in debug builds and is skipped otherwise.
    auto* button = findChild<QPushButton*>(
        QString::fromLatin1(command.button.data(), static_cast<qsizetype>(command.button.size())));
    Q_ASSERT_X(button, "frmMain", "a command names a button the window does not have");
    if (!button) continue;
    connect(button, &QPushButton::clicked, this, [this, &command] { runCommand(command); });
  }
  connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
  connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
  connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
  connect(Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
  // Click, Change and Validate of the rate list all come down to a new selection.
  connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Change);
}

// ---- Commands -------------------------------------------------------------------

QLineEdit* frmMain::textField(Field field) const {
  // Maps a device field to the window's text box; a field that is a list, or any other field,
  // yields null, which callers read as "not a text box".
  switch (field) {
    case Field::CH1:
      return CH1;
    case Field::just1:
      return just1;
    case Field::Array_Rp:
      return Array_Rp;
    case Field::Array_Bx:
      return Array_Bx;
    case Field::resistance:
      return resistance;
    case Field::NtcTemp:
      return NtcTemp;
    case Field::random_ID:
      return random_ID;
    case Field::fhGPRSaddr:
      return fhGPRSaddr;
    default:
      return nullptr;
  }
}

QComboBox* frmMain::listField(Field field) const {
  switch (field) {
    case Field::bt:
      return bt;
    case Field::usart_stop:
      return usart_stop;
    case Field::usart_PS:
      return usart_PS;
    case Field::Array_type_CH1:
      return Array_type_CH1;
    case Field::CH_EN:
      return CH_EN;
    default:
      return nullptr;
  }
}

// Returns the selected entry's position, or -1 when there is no such list, no selection, or typed
// text that differs from the chosen entry.
int frmMain::selectedPosition(Field field) const {
  const QComboBox* list = listField(field);
  if (!list) return -1;
  const int index = list->currentIndex();
  // A list whose text can be typed has a selection only while its text is that entry.
  if (list->isEditable() && index >= 0 && list->currentText() != list->itemText(index)) return -1;
  return index;
}

void frmMain::runCommand(const device::CommandDefinition& command) {
  // Steps run in table order; a failed check or a refused build returns at once, so the steps
  // after it, Send included, never run.
  for (const device::Step step : command.steps) {
    switch (step) {
      case device::Step::SetReplyKind:
        channel_->ReplyKind = command.replyKind;
        break;
      case device::Step::Blank:
        if (QLineEdit* box = textField(command.blankField)) {
          box->setText(command.blank == device::Blank::Empty ? QString() : QStringLiteral(" "));
        } else if (QComboBox* list = listField(command.blankField)) {
          list->setCurrentIndex(-1);
        }
        break;
      case device::Step::ChannelTest:
        if (CHx->currentIndex() < 0) {
          messages_(device::channelTestMessage());
          return;
        }
        break;
      case device::Step::SelectionTest:
        if (selectedPosition(command.selectionField) < 0) {
          messages_({command.selectionMessage, MessageIcon::None, {}});
          return;
        }
        break;
      case device::Step::Send: {
        device::CommandInput input;
        input.station = Slaveaddr->text();
        // The channel is the CHx position, -1 when none is chosen; the value position comes from
        // the same field when it is a list, and is -1 otherwise.
        input.channel = CHx->currentIndex();
        if (const QLineEdit* box = textField(command.valueField)) input.valueText = box->text();
        input.valuePosition = selectedPosition(command.valueField);
        const device::BuildResult built = command.build(input);
        if (const auto* refusal = std::get_if<UserMessage>(&built)) {
          messages_(*refusal);
          return;
        }
        channel_->SendHexCommand(std::get<std::string>(built));
        break;
      }
    }
  }
}

void frmMain::applyDecoded(const Decoded& decoded) {
  switch (decoded.action) {
    case Decoded::Action::Leave:
      break;
    case Decoded::Action::SetText:
      if (QLineEdit* box = textField(decoded.field)) box->setText(decoded.text);
      break;
    case Decoded::Action::SelectPosition:
      if (QComboBox* list = listField(decoded.field)) {
        // A position the list does not have leaves it with no selection.
        list->setCurrentIndex(decoded.position < list->count() ? decoded.position : -1);
      }
      break;
    case Decoded::Action::ClearSelection:
      if (QComboBox* list = listField(decoded.field)) list->setCurrentIndex(-1);
      break;
    case Decoded::Action::ShowMessage:
      messages_(decoded.message);
      break;
  }
}

void frmMain::bt_Change() {
  // Setting a new index fires currentIndexChanged again, so bt_Change runs once more with the
  // adjusted position; writing only on a difference ends that loop once the rule returns the
  // position unchanged.
  const int position = device::applyRate43000Rule(bt->currentIndex());
  if (position != bt->currentIndex()) bt->setCurrentIndex(position);
}

// ---- Traffic monitor ------------------------------------------------------------

void frmMain::AppendMonitor(const QString& text) { channel_->AppendMonitor(text); }

void frmMain::writeMonitor(const QString& text) {
  QString lines = text;
  // The editor splits blocks at CR and at LF alike; a CR LF pair is one line end.
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lines.append(QLatin1Char('\n'));
  // A fresh cursor at the document end appends even when the user has put the caret elsewhere;
  // making it the widget's cursor then scrolls to the new text.
  QTextCursor cursor(txtMonitor->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(lines);
  txtMonitor->setTextCursor(cursor);
  txtMonitor->ensureCursorVisible();
}

// Clearing leaves a single space rather than an empty document.
void frmMain::Command23_Click() { txtMonitor->setPlainText(QStringLiteral(" ")); }

}  // namespace qv52l
