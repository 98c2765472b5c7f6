#pragma once

#include <QString>

#include <functional>

namespace qv52l {

enum class MessageIcon { None, Information, Warning };

// A modal message box the program wants shown. An empty title means the
// application title.
struct UserMessage {
  QString text;
  MessageIcon icon = MessageIcon::None;
  QString title;

  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

// Every box goes through one of these, so tests can record instead of blocking.
using MessageSink = std::function<void(const UserMessage&)>;

}  // namespace qv52l
