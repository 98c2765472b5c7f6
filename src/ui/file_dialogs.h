#pragma once

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

class QWidget;

namespace qv52l::ui {

// The file pickers of a window, replaceable so that tests hand over paths instead of
// meeting a modal dialog. Each returns the chosen path, or an empty string.
struct FileDialogs {
  // Called with the dialog's caption, its filter and the name it offers (empty: none).
  // A save dialog adds the filter's suffix to a name typed without one.
  class Picker {
   public:
    using Function = std::function<QString(QWidget* parent, const QString& caption,
                                           const QString& filter, const QString& suggested)>;
    Picker() = default;
    // Not explicit: a lambda is assigned as it stands.
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, Picker> && std::is_constructible_v<Function, F>)
        Picker(F function)
        : function_(std::move(function)) {}

    QString operator()(QWidget* parent, const QString& caption, const QString& filter,
                       const QString& suggested = {}) const {
      return function_ ? function_(parent, caption, filter, suggested) : QString();
    }

   private:
    Function function_;
  };
  Picker openFile;
  Picker saveFile;
  // A folder (the filter is not used).
  Picker openFolder;

  // The toolkit's dialogs.
  static FileDialogs standard();
};

}  // namespace qv52l::ui
