// Pictures on a screen of scale 2: drawn from their sources in the screen's pixels, not scaled
// up from the designed size.

#include "support/FormFixture.h"
#include "window/platform/ImageList.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>

namespace {
// A picture as the renderer draws it straight into the screen's pixels.
QImage renderedAtScale(const QString& name, QSize size, qreal scale)
{
    // QSize times a qreal rounds to whole pixels: 32 by 32 at scale 2 gives an image of 64 by 64.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the picture need not cover them all.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Set only after painting, so that the painter worked in plain pixels and not in units of the
    // designed size.
    image.setDevicePixelRatio(scale);
    return image;
}

// Brings a pixmap into the format renderedAtScale() paints in, since QCOMPARE takes images of
// different formats as different.
QImage asImage(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void toolButtonPicturesAreRenderedAtScale();
    void windowPicturesAreRenderedAtScale();
};

void HiDpiTest::toolButtonPicturesAreRenderedAtScale()
{
    // Checks the premise first: without the scale set in main() the comparisons below would say
    // nothing about rendering.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    FormFixture fixture;
    TForm1& form = fixture.create();

    const QPixmap help = form.Ayuda->icon().pixmap(QSize(32, 32), 2.0);

    QCOMPARE(help.devicePixelRatio(), 2.0);
    QCOMPARE(help.size(), QSize(64, 64));
    QCOMPARE(asImage(help), renderedAtScale(QStringLiteral("help"), QSize(32, 32), 2.0));
}

void HiDpiTest::windowPicturesAreRenderedAtScale()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    const QPixmap client = form.Image1->pixmap();

    QCOMPARE(client.devicePixelRatio(), 2.0);
    QCOMPARE(asImage(client), renderedAtScale(QStringLiteral("client"), QSize(32, 32), 2.0));
}

int main(int argc, char** argv)
{
    // Qt reads this variable while the application object is constructed, so it must be set
    // before. That is why the test has its own main() instead of QTEST_MAIN.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    HiDpiTest cases;
    return QTest::qExec(&cases, argc, argv);
}

#include "tst_hidpi.moc"
