#pragma once

// A pseudo-terminal as a person's shell gives it, for the command line's terminal output
// (live tables, progress bars). Header-only.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace qv52l::test {

// The program's end is path(): give it as stdin, stdout or stderr; screen() reads what it shows.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = QString::fromLocal8Bit(::ptsname(master_));
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] bool isOpen() const { return slave_ >= 0; }
  [[nodiscard]] QString path() const { return path_; }

  // What the program wrote to the screen since the last call.
  QByteArray screen() {
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master_, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    return bytes;
  }
  void type(const QByteArray& keys) const {
    [[maybe_unused]] const auto written = ::write(master_, keys.constData(), keys.size());
  }
  [[nodiscard]] bool echoes() const {
    termios settings{};
    return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  // Keys typed but never read: what a shell would get next.
  [[nodiscard]] QByteArray pendingInput() const {
    QByteArray bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(slave_, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  QString path_;
};

}  // namespace qv52l::test
