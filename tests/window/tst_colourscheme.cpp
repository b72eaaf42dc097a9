// The blue of a valid entry and the red of an invalid one, readable on the colour scheme in
// use: exactly as designed on a light scheme, in lighter shades of the same hues on a dark one.

#include "platform/FontColour.h"
#include "support/FormFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

namespace {
// A dark scheme as desktops ship them: light text on dark fields.
QPalette darkScheme(const QColor& fieldBackground)
{
    QPalette palette;
    palette.setColor(QPalette::Window, fieldBackground.lighter(120));
    palette.setColor(QPalette::WindowText, QColor(0xEF, 0xF0, 0xF1));
    palette.setColor(QPalette::Base, fieldBackground);
    palette.setColor(QPalette::Text, QColor(0xEF, 0xF0, 0xF1));
    palette.setColor(QPalette::Button, fieldBackground.lighter(130));
    palette.setColor(QPalette::ButtonText, QColor(0xEF, 0xF0, 0xF1));
    return palette;
}
} // namespace

class ColourSchemeTest : public QObject {
    Q_OBJECT

private slots:
    void lightBackgroundKeepsExactColour_data();
    void lightBackgroundKeepsExactColour();
    void darkSchemeShowsReadableBlueAndRed_data();
    void darkSchemeShowsReadableBlueAndRed();
};

void ColourSchemeTest::lightBackgroundKeepsExactColour_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("blue on white") << QColor(Qt::white) << QColor(Qt::blue);
    QTest::newRow("red on white") << QColor(Qt::white) << QColor(Qt::red);
    QTest::newRow("blue on light grey") << QColor(0xEF, 0xF0, 0xF1) << QColor(Qt::blue);
    QTest::newRow("red on light grey") << QColor(0xEF, 0xF0, 0xF1) << QColor(Qt::red);
}

void ColourSchemeTest::lightBackgroundKeepsExactColour()
{
    QFETCH(QColor, background);
    QFETCH(QColor, colour);

    QCOMPARE(ReadableColour(colour, background), colour);
}

void ColourSchemeTest::darkSchemeShowsReadableBlueAndRed_data()
{
    QTest::addColumn<QColor>("fieldBackground");

    QTest::newRow("Breeze Dark") << QColor(0x23, 0x26, 0x29);
    QTest::newRow("Adwaita dark") << QColor(0x2D, 0x2D, 0x2D);
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("dark blue") << QColor(0x10, 0x18, 0x40);
}

// Typed into the real fields: a valid port shows blue, an invalid address red.
void ColourSchemeTest::darkSchemeShowsReadableBlueAndRed()
{
    QFETCH(QColor, fieldBackground);
    const QPalette designed = QApplication::palette();
    QApplication::setPalette(darkScheme(fieldBackground));
    FormFixture fixture;
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.EDTCPDir->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("300.1"));

    const QColor blue = FontColour(form.RemotePort);
    const QColor red = FontColour(form.EDTCPDir);
    QApplication::setPalette(designed);

    QCOMPARE(blue.hue(), QColor(Qt::blue).hue());
    QCOMPARE(red.hue(), QColor(Qt::red).hue());
    const QColor background = form.RemotePort->palette().color(QPalette::Base);
    QVERIFY2(ContrastRatio(blue, background) >= 4.5, qPrintable(blue.name()));
    QVERIFY2(ContrastRatio(red, background) >= 4.5, qPrintable(red.name()));
    QVERIFY(blue != red);
}

QTEST_MAIN(ColourSchemeTest)
#include "tst_colourscheme.moc"
