#pragma once

#include <QtGlobal>

namespace qv52l::ui {

// What the classic window passes to the module window when it gives up its port: the
// port panel's port and line settings and the station typed in the window.
struct PortHandOver {
  int port = 0;          // the "COMn" number; 0 when none is selected
  qint32 baud = 0;       // bit/s; 0 when none is selected
  int parity = 0;        // 0 none, 1 odd, 2 even
  int stopBits = 1;      // 1 or 2
  int station = 0;       // 1..247; 0 when the station box holds no module address
  bool wasOpen = false;  // the classic window had the port open and has closed it
};

}  // namespace qv52l::ui
