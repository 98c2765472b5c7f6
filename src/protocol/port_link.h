#pragma once

#include "protocol/frame_codec.h"

namespace qv52l {

// What the command channel needs of a port connection. The connection announces the
// end of a reply by calling the channel's onComm() (wired up by the owner).
class PortLink {
 public:
  virtual ~PortLink() = default;
  [[nodiscard]] virtual bool portOpen() const = 0;
  virtual void sendData(const Bytes& data) = 0;
  // All bytes received since the previous take; never empty (see cComm::GetData).
  virtual Bytes getData() = 0;
};

}  // namespace qv52l
