// The blue of a valid entry and the red of an invalid one, the activity indicators and the
// closed bridge's picture, readable on the colour scheme in use: exactly as designed on a
// light scheme, in shades that read on a dark one.

#include "support/FormFixture.h"
#include "window/platform/FontColour.h"
#include "window/platform/ProgressBar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QSvgRenderer>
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

// The picture as the tool bar shows it, on its background.
QImage onBackground(const QPixmap& picture, const QColor& background)
{
    QImage shown(picture.size(), QImage::Format_RGB32);
    shown.fill(background);
    QPainter painter(&shown);
    painter.drawPixmap(0, 0, picture);
    return shown;
}

// The share of a picture's outline, the pixels it covers beside pixels it leaves to the
// background, that stands out from the background by at least ratio.
double outlineShareReading(const QPixmap& picture, const QColor& background, double ratio)
{
    const QImage alpha = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = onBackground(picture, background);
    const auto covered = [&alpha](int x, int y) {
        return alpha.rect().contains(x, y) && qAlpha(alpha.pixel(x, y)) >= 128;
    };
    int outline = 0;
    int reading = 0;
    for (int y = 0; y < alpha.height(); ++y) {
        for (int x = 0; x < alpha.width(); ++x) {
            if (!covered(x, y) ||
                (covered(x - 1, y) && covered(x + 1, y) && covered(x, y - 1) && covered(x, y + 1)))
                continue;
            ++outline;
            if (ContrastRatio(QColor(shown.pixel(x, y)), background) >= ratio)
                ++reading;
        }
    }
    return outline ? double(reading) / outline : 0.0;
}

// The indicator drawn with the bar at half its length.
QImage indicatorAtHalf(TProgressBar& bar)
{
    bar.setPosition(50);
    return bar.grab().toImage();
}
} // namespace

class ColourSchemeTest : public QObject {
    Q_OBJECT

private slots:
    void lightBackgroundKeepsExactColour_data();
    void lightBackgroundKeepsExactColour();
    void darkSchemeShowsReadableBlueAndRed_data();
    void darkSchemeShowsReadableBlueAndRed();
    void lightSchemeKeepsTheDesignedIndicatorsAndPicture();
    void darkSchemeShowsReadableIndicatorsAndPicture_data();
    void darkSchemeShowsReadableIndicatorsAndPicture();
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

void ColourSchemeTest::lightSchemeKeepsTheDesignedIndicatorsAndPicture()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    const QImage indicator = indicatorAtHalf(*form.ProgressBar1);
    QCOMPARE(indicator.pixelColor(0, 0), QColor(160, 160, 160));
    QCOMPARE(indicator.pixelColor(indicator.width() - 3, indicator.height() / 2),
             QColor(Qt::white));
    QCOMPARE(indicator.pixelColor(3, indicator.height() / 2), QColor(0, 200, 0));

    QImage designed(32, 32, QImage::Format_ARGB32_Premultiplied);
    designed.fill(Qt::transparent);
    QPainter painter(&designed);
    QSvgRenderer(QStringLiteral(":/images/bridge-closed.svg")).render(&painter);
    painter.end();
    const QImage shown = form.Conecta->icon().pixmap(32, 32).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown, designed);
}

void ColourSchemeTest::darkSchemeShowsReadableIndicatorsAndPicture_data()
{
    darkSchemeShowsReadableBlueAndRed_data();
}

// Non-text parts read at 3:1: the empty part of an indicator against its frame and its bar,
// and the closed bridge's outline against the tool bar, all but a few corner pixels that its
// edges' smoothing blends with the background.
void ColourSchemeTest::darkSchemeShowsReadableIndicatorsAndPicture()
{
    QFETCH(QColor, fieldBackground);
    const QPalette designed = QApplication::palette();
    const QPalette dark = darkScheme(fieldBackground);
    QApplication::setPalette(dark);
    FormFixture fixture;
    TForm1& form = fixture.create();
    const QImage indicator = indicatorAtHalf(*form.ProgressBar2);
    const QPixmap closedBridge = form.Conecta->icon().pixmap(32, 32);
    QApplication::setPalette(designed);

    const QColor empty = indicator.pixelColor(indicator.width() - 3, indicator.height() / 2);
    const QColor window = dark.color(QPalette::Window);
    QVERIFY2(ContrastRatio(empty, window) < 3.0, qPrintable(empty.name()));
    QVERIFY2(ContrastRatio(indicator.pixelColor(0, 0), empty) >= 3.0, qPrintable(empty.name()));
    QVERIFY2(ContrastRatio(indicator.pixelColor(3, indicator.height() / 2), empty) >= 3.0,
             qPrintable(empty.name()));
    const double outline = outlineShareReading(closedBridge, window, 3.0);
    QVERIFY2(outline >= 0.9, qPrintable(QString::number(outline)));
}

QTEST_MAIN(ColourSchemeTest)
#include "tst_colourscheme.moc"
