// iconpng: renders the application's SVG icon as a square PNG of one size, for icon themes
// that want bitmaps beside the scalable icon.
//
//   iconpng <icon.svg> <icon.png> <size>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    bool sizeIsNumber = false;
    const int size = arguments.size() == 4 ? arguments.at(3).toInt(&sizeIsNumber) : 0;
    if (!sizeIsNumber || size <= 0) {
        std::fprintf(stderr, "usage: iconpng <icon.svg> <icon.png> <size>\n");
        return 2;
    }

    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "iconpng: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!image.save(arguments.at(2), "PNG")) {
        std::fprintf(stderr, "iconpng: cannot write %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    return 0;
}
