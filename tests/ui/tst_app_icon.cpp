// The icon theme's SVG is written from the same pieces the window's icon is drawn from:
// read back and painted, it gives the window's icon pixel for pixel.

#include "ui/app_icon.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Paints the shapes this icon's SVG uses (rect, with rx, fill colour or a vertical
// linear gradient, stroke) at 64 x 64, the way the window draws them.
QImage paintSvg(const QByteArray& svg) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QHash<QString, QLinearGradient> gradients;
  QString gradientId;
  QXmlStreamReader xml(svg);
  const auto number = [&xml](const char* name) {
    return xml.attributes().value(QLatin1String(name)).toDouble();
  };
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    const auto attribute = [&xml](const char* key) {
      return xml.attributes().value(QLatin1String(key)).toString();
    };
    if (name == QLatin1String("linearGradient")) {
      gradientId = attribute("id");
      gradients[gradientId] =
          QLinearGradient(number("x1"), number("y1"), number("x2"), number("y2"));
    } else if (name == QLatin1String("stop")) {
      gradients[gradientId].setColorAt(number("offset"), QColor(attribute("stop-color")));
    } else if (name == QLatin1String("rect")) {
      const QString fill = attribute("fill");
      if (fill.startsWith(QLatin1String("url(#"))) {
        painter.setBrush(gradients.value(fill.mid(5).chopped(1)));
      } else {
        painter.setBrush(QColor(fill));
      }
      const QString stroke = attribute("stroke");
      painter.setPen(stroke.isEmpty() ? QPen(Qt::NoPen)
                                      : QPen(QColor(stroke), number("stroke-width")));
      painter.drawRoundedRect(QRectF(number("x"), number("y"), number("width"), number("height")),
                              number("rx"), number("ry"));
    }
  }
  return xml.hasError() ? QImage() : image;
}

}  // namespace

class TestAppIcon : public QObject {
  Q_OBJECT

 private slots:
  void svgDrawsTheWindowIcon() {
    const QByteArray svg = qv52l::ui::applicationIconSvg();
    QVERIFY(svg.contains("viewBox=\"0 0 64 64\""));

    const QImage window = qv52l::ui::applicationIcon().pixmap(64, 64).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = paintSvg(svg);
    QCOMPARE(window.size(), drawn.size());
    QCOMPARE(drawn, window);
  }
};

QTEST_MAIN(TestAppIcon)
#include "tst_app_icon.moc"
