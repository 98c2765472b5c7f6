// The program's message boxes under Qt's own Chinese translations: the module window's
// boxes take the toolkit's word for their button, the classic window's keep "OK".

#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using qv52l::ui::messageBoxSink;
using qv52l::ui::OkCaption;

// Each row shows the box through the program's own message sink and reads the caption that the box
// gives its Ok button.
class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Qt's own "qtbase" catalogue for Chinese (China) is loaded from Qt's translations folder;
    // without it the toolkit's caption would be English and both rows would say the same.
    const bool loaded =
        translator_.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded) QSKIP("Qt's Chinese translations are not installed");
    QCoreApplication::installTranslator(&translator_);
  }

  void buttonCaption_data() {
    QTest::addColumn<OkCaption>("caption");
    QTest::addColumn<QString>("expected");
    QTest::newRow("classic window") << OkCaption::Fixed << QStringLiteral("OK");
    QTest::newRow("module window") << OkCaption::Toolkit << QStringLiteral("确定");
  }
  void buttonCaption() {
    QFETCH(OkCaption, caption);
    QFETCH(QString, expected);
    QString shown;
    // The zero-delay timer fires once an event loop runs, here the loop the box shows from within
    // the sink call below; accepting the box lets that call return.
    QTimer::singleShot(0, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      // The '&' mnemonic markers are removed so that only the visible caption is compared.
      shown = box->button(QMessageBox::Ok)->text().remove(QLatin1Char('&'));
      box->accept();
    });
    // No parent is given, so the box is found as the application's active modal widget.
    messageBoxSink(nullptr, caption)({QStringLiteral("x"), qv52l::MessageIcon::Information, {}});
    QCOMPARE(shown, expected);
  }

 private:
  QTranslator translator_;
};

QTEST_MAIN(MessageBoxTest)
#include "tst_message_box.moc"
