// A toolkit text field for paste and selection tests: one Qt window titled
// TITLE holding a single-line field, which takes and serves the X
// selections as any Qt application does. Logs on stdout, one line each
// (flushed):
//   ready <window id>      shown
//   text <utf-8 text>      the field's text after each change
//
// usage: vantrel-qt-field-client TITLE [INITIAL TEXT]
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

namespace {

void line(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE [INITIAL TEXT]\n", argv[0]);
    return 2;
  }
  QLineEdit field;
  field.setWindowTitle(QString::fromUtf8(argv[1]));
  field.resize(600, 40);
  QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) { line("text " + text); });
  if (argc > 2) field.setText(QString::fromUtf8(argv[2]));
  field.show();
  QTimer::singleShot(0, &field, [&field] { line("ready " + QString::number(field.winId())); });
  return app.exec();
}
