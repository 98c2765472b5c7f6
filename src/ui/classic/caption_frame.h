#pragma once

#include <QGroupBox>

namespace qv52l::ui {

// A group frame drawn the way the window's layout was measured: an etched rectangle
// whose top edge runs through the middle of a caption one em high. The toolkit's own
// group box reserves the font's full line height for its title, which for CJK faces is
// almost half an em more and would run into controls placed just below the edge.
class CaptionFrame : public QGroupBox {
  Q_OBJECT

 public:
  explicit CaptionFrame(const QString& caption, QWidget* parent = nullptr);

  // Draw the caption in the palette's highlight colour.
  void setHighlightCaption(bool on);
  [[nodiscard]] bool highlightCaption() const { return highlight_; }
  [[nodiscard]] QColor captionColor() const;
  // Height of the caption strip; the frame's top edge lies at half of it.
  [[nodiscard]] int captionHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool highlight_ = false;
};

}  // namespace qv52l::ui
