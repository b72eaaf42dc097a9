// The manuals as the build makes them, read back with pdftotext and pdfimages: no paragraph of a
// source is lost or printed twice across a page break, no table row is split over two pages, no
// line sticks out of its page's body into a margin or the footer, as a cut line would, each
// manual shows what the program says in its language, tells where each layout keeps its files,
// and shows the window in its language.

#include "support/Command.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>

namespace {
// The manuals' page: A4 with 16 mm above the body, and below it a 24 pt footer and 14 mm;
// the footer's text stands on the footer's bottom.
constexpr double MillimetreInPoints = 72.0 / 25.4;
constexpr double BodyTop = 16 * MillimetreInPoints;
constexpr double BodyBottomAboveEdge = 14 * MillimetreInPoints + 24;
constexpr double FooterTextAboveEdge = 14 * MillimetreInPoints + 12;
// Words are boxed by their font's height, which may reach a little past their line.
constexpr double Tolerance = 1.0;

QString sourcePath(const QString& relative)
{
    return QDir(qEnvironmentVariable("CORVANTIS_SOURCE_DIR")).filePath(relative);
}

QString manualPath(const QString& stem)
{
    return QDir(qEnvironmentVariable("CORVANTIS_DIST_DIR"))
        .filePath(QStringLiteral("Help Files/%1.pdf").arg(stem));
}

QString pdftotext(const QStringList& options, const QString& pdf)
{
    const CommandRun run =
        runCommand(QStringLiteral("pdftotext"),
                   options + QStringList{QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                         QStringLiteral("-")},
                   {.timeoutMs = 60000});
    if (run.exitCode != 0)
        return {};
    return QString::fromUtf8(run.out);
}

// Line breaks fall at different places in the source and on the page; a picture stands in the
// source's text as one character that the printed text does not hold.
QString withoutSpaces(QString text)
{
    text.removeIf([](QChar character) {
        return character.isSpace() || character == QChar::ObjectReplacementCharacter;
    });
    return text;
}

// The paragraph that opens the section whose heading begins with number ("12.", "9.1").
QString sectionOpening(const QString& stem, const QString& number)
{
    QFile file(sourcePath(QStringLiteral("resources/manuals/%1.md").arg(stem)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QTextDocument document;
    document.setMarkdown(QString::fromUtf8(file.readAll()), QTextDocument::MarkdownDialectGitHub);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || !block.text().startsWith(number + u' '))
            continue;
        for (block = block.next(); block.isValid() && block.text().isEmpty();
             block = block.next()) {
        }
        return block.isValid() ? block.text() : QString();
    }
    return {};
}

// One picture of a manual as pdfimages lists it.
struct Picture {
    int page = 0;
    int width = 0;
    int height = 0;
    // Its resolution on the page: pixels per inch as printed.
    int pixelsPerInch = 0;
};

QList<Picture> pictures(const QString& pdf)
{
    const CommandRun run = runCommand(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf},
                                      {.timeoutMs = 60000});
    QList<Picture> found;
    if (run.exitCode != 0)
        return found;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < 14 || columns[2] != "image")
            continue;
        found.append(
            {columns[0].toInt(), columns[3].toInt(), columns[4].toInt(), columns[12].toInt()});
    }
    return found;
}

// The pictures of a manual, decoded, in the order of the manual.
QList<QImage> extractPictures(const QString& pdf, const QTemporaryDir& folder)
{
    const QString prefix = folder.filePath(QFileInfo(pdf).completeBaseName());
    const CommandRun run = runCommand(QStringLiteral("pdfimages"),
                                      {QStringLiteral("-png"), pdf, prefix}, {.timeoutMs = 60000});
    QList<QImage> images;
    if (run.exitCode != 0)
        return images;
    const QStringList files =
        QDir(folder.path())
            .entryList({QFileInfo(prefix).fileName() + QStringLiteral("-*.png")}, QDir::Files,
                       QDir::Name);
    for (const QString& file : files)
        images.append(QImage(folder.filePath(file)));
    return images;
}

int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); x += 2)
            colours.insert(line[x]);
    }
    return int(colours.size());
}

// A manual's source as printed: every paragraph, heading, list item and table cell, and
// every table row as its cells' texts in a row.
struct Source {
    QStringList paragraphs;
    QStringList rows;
};

Source readSource(const QString& stem)
{
    QFile file(sourcePath(QStringLiteral("resources/manuals/%1.md").arg(stem)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QTextDocument document;
    document.setMarkdown(QString::fromUtf8(file.readAll()), QTextDocument::MarkdownDialectGitHub);
    Source source;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = withoutSpaces(block.text());
        if (!text.isEmpty())
            source.paragraphs << text;
    }
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        const auto* table = qobject_cast<QTextTable*>(frame);
        for (int row = 0; table && row < table->rows(); ++row) {
            QString text;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                for (auto it = cell.begin(); !it.atEnd(); ++it)
                    text += withoutSpaces(it.currentBlock().text());
            }
            source.rows << text;
        }
    }
    return source;
}
} // namespace

class ManualsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void printedTextMatchesSource_data();
    void printedTextMatchesSource();
    void linesStayInsidePageBody_data();
    void linesStayInsidePageBody();
    void showsTheMessagesAndTheShortenedBlock_data();
    void showsTheMessagesAndTheShortenedBlock();
    void tellsWhereEachLayoutKeepsItsFiles_data();
    void tellsWhereEachLayoutKeepsItsFiles();
    void showsTheWindowInThreePictures_data();
    void showsTheWindowInThreePictures();
    void picturesShowEachLanguage();

private:
    void addManuals();
};

void ManualsTest::initTestCase()
{
    for (const char* tool : {"pdftotext", "pdfimages"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(
                "needs pdftotext and pdfimages (poppler-utils; tools/install-deps.sh installs it)");
    }
    QVERIFY2(!qEnvironmentVariableIsEmpty("CORVANTIS_SOURCE_DIR"), "CORVANTIS_SOURCE_DIR unset");
    QVERIFY2(!qEnvironmentVariableIsEmpty("CORVANTIS_DIST_DIR"), "CORVANTIS_DIST_DIR unset");
}

void ManualsTest::addManuals()
{
    QTest::addColumn<QString>("stem");
    const QStringList sources = QDir(sourcePath(QStringLiteral("resources/manuals")))
                                    .entryList({QStringLiteral("*.md")}, QDir::Files);
    QCOMPARE(sources.size(), 14);
    for (const QString& source : sources) {
        const QString stem = QFileInfo(source).completeBaseName();
        QTest::newRow(qPrintable(stem)) << stem;
    }
}

void ManualsTest::printedTextMatchesSource_data()
{
    addManuals();
}

void ManualsTest::printedTextMatchesSource()
{
    QFETCH(QString, stem);
    const Source manual = readSource(stem);
    const QStringList& paragraphs = manual.paragraphs;
    QVERIFY(paragraphs.size() > 100);
    const QString title = paragraphs.first();

    // The text in the order it was drawn, each page ending in its footer: number and title.
    QStringList pages = pdftotext({QStringLiteral("-raw")}, manualPath(stem)).split(u'\f');
    QVERIFY(pages.size() > 2);
    QVERIFY(pages.takeLast().trimmed().isEmpty());
    for (int index = 0; index < pages.size(); ++index) {
        QStringList lines = pages[index].split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 2);
        QCOMPARE(withoutSpaces(lines.takeLast()), title);
        QCOMPARE(lines.takeLast(), QStringLiteral("%1 / %2").arg(index + 1).arg(pages.size()));
        pages[index] = withoutSpaces(lines.join(QString()));
    }
    const QString printed = pages.join(QString());

    // A table row is printed whole on one page.
    QVERIFY(manual.rows.size() > 40);
    for (const QString& row : manual.rows) {
        const bool onOnePage =
            std::any_of(pages.cbegin(), pages.cend(),
                        [&row](const QString& page) { return page.contains(row); });
        QVERIFY2(onOnePage, qPrintable(QStringLiteral("row not on one page: %1").arg(row)));
    }

    // A paragraph that the source holds once must be printed once. Short ones such as a
    // table's "0" recur everywhere and prove nothing.
    const QString source = paragraphs.join(QString());
    int checked = 0;
    for (const QString& paragraph : paragraphs) {
        if (source.count(paragraph) != 1)
            continue;
        ++checked;
        QVERIFY2(printed.count(paragraph) == 1, qPrintable(QStringLiteral("printed %1 times: %2")
                                                               .arg(printed.count(paragraph))
                                                               .arg(paragraph)));
    }
    QVERIFY2(checked > paragraphs.size() / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(checked).arg(paragraphs.size())));
}

void ManualsTest::linesStayInsidePageBody_data()
{
    addManuals();
}

void ManualsTest::linesStayInsidePageBody()
{
    QFETCH(QString, stem);
    const QString title = readSource(stem).paragraphs.value(0);
    QVERIFY(!title.isEmpty());
    QXmlStreamReader boxes(pdftotext({QStringLiteral("-bbox")}, manualPath(stem)));
    QStringList footers;
    double footerTop = 0;
    double bodyBottom = 0;
    int words = 0;
    while (!boxes.atEnd()) {
        if (boxes.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = boxes.attributes();
        if (boxes.name() == QLatin1String("page")) {
            const double height = attributes.value(QLatin1String("height")).toDouble();
            bodyBottom = height - BodyBottomAboveEdge;
            footerTop = height - FooterTextAboveEdge;
            footers << QString();
            continue;
        }
        if (boxes.name() != QLatin1String("word"))
            continue;
        const double top = attributes.value(QLatin1String("yMin")).toDouble();
        const double bottom = attributes.value(QLatin1String("yMax")).toDouble();
        const QString word = boxes.readElementText();
        if (top >= footerTop) {
            footers.last() += word;
            continue;
        }
        ++words;
        const QString where = QStringLiteral("page %1: \"%2\" from %3 to %4 pt")
                                  .arg(footers.size())
                                  .arg(word)
                                  .arg(top)
                                  .arg(bottom);
        QVERIFY2(top >= BodyTop - Tolerance, qPrintable(where));
        QVERIFY2(bottom <= bodyBottom + Tolerance, qPrintable(where));
    }
    QVERIFY(!boxes.hasError());
    QVERIFY(words > 1000);
    // Nothing but the page number and the title is printed in the footer.
    for (int page = 0; page < footers.size(); ++page) {
        QCOMPARE(footers[page], title + QStringLiteral("%1/%2").arg(page + 1).arg(footers.size()));
    }
}

void ManualsTest::showsTheMessagesAndTheShortenedBlock_data()
{
    addManuals();
}

// A user who meets one of the newer messages finds it in the manual, in the words the program
// used, and one who sees a block cut short in the monitor learns that the log has all of it.
void ManualsTest::showsTheMessagesAndTheShortenedBlock()
{
    QFETCH(QString, stem);
    QFile languageFile(sourcePath(QStringLiteral("resources/lang/CorvantisLang%1.ini").arg(stem)));
    QVERIFY(languageFile.open(QIODevice::ReadOnly));
    const QString texts = QString::fromUtf8(languageFile.readAll());
    const QString printed = withoutSpaces(pdftotext({QStringLiteral("-raw")}, manualPath(stem)));
    QVERIFY(!printed.isEmpty());

    for (const char* key : {"LogFailure", "UnusableListenAddress", "UnreadableClientSetting"}) {
        const QRegularExpressionMatch message =
            QRegularExpression(QStringLiteral("^%1=(.*)$").arg(QLatin1String(key)),
                               QRegularExpression::MultilineOption)
                .match(texts);
        QVERIFY2(message.hasMatch(), key);
        // The manual names what stands in for the placeholders; the words between them are as
        // the program shows them.
        int checked = 0;
        for (const QString& words :
             message.captured(1).split(QRegularExpression(QStringLiteral("%\\d")))) {
            const QString part = withoutSpaces(words);
            if (part.size() < 4)
                continue;
            ++checked;
            QVERIFY2(printed.contains(part),
                     qPrintable(QStringLiteral("%1 not in the manual: %2").arg(key, part)));
        }
        QVERIFY(checked >= 1);
    }
    QVERIFY2(printed.contains(QStringLiteral("(+976bytes)")),
             "no example of a shortened monitor line");
}

void ManualsTest::tellsWhereEachLayoutKeepsItsFiles_data()
{
    addManuals();
}

// Whoever installed the program looks for its settings and logs in the sections about them and
// finds the folders of the installed layout there, beside those of the portable folder.
void ManualsTest::tellsWhereEachLayoutKeepsItsFiles()
{
    QFETCH(QString, stem);
    const QString printed = withoutSpaces(pdftotext({QStringLiteral("-raw")}, manualPath(stem)));
    QVERIFY(!printed.isEmpty());
    for (const char* path : {"~/.config/corvantis/corvantis.INI", "~/.local/share/corvantis/Log/",
                             "/usr/share/corvantis/", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        QVERIFY2(printed.contains(QLatin1String(path)), path);
    }

    const struct {
        const char* section;
        const char* folder;
    } sections[] = {{"12.", "~/.config/corvantis/"}, {"9.1", "~/.local/share/corvantis/Log/"}};
    for (const auto& [section, folder] : sections) {
        const QString opening = sectionOpening(stem, QLatin1String(section));
        QVERIFY2(opening.contains(QLatin1String(folder)),
                 qPrintable(QStringLiteral("section %1: %2").arg(QLatin1String(section), opening)));
        QVERIFY2(printed.contains(withoutSpaces(opening)), section);
    }
}

void ManualsTest::showsTheWindowInThreePictures_data()
{
    addManuals();
}

// The window closed, the window open with its pane, the language dialog: drawn at twice the
// screen's pixels and printed at the screen's size, in the order the manual tells of them.
void ManualsTest::showsTheWindowInThreePictures()
{
    QFETCH(QString, stem);
    const QList<Picture> found = pictures(manualPath(stem));
    QCOMPARE(found.size(), 3);
    const Picture& closed = found[0];
    const Picture& open = found[1];
    const Picture& dialog = found[2];
    QVERIFY(closed.page <= open.page && open.page <= dialog.page);
    for (const Picture& picture : found) {
        QVERIFY2(picture.pixelsPerInch >= 150 && picture.pixelsPerInch <= 250,
                 qPrintable(QString::number(picture.pixelsPerInch)));
    }
    // The window is about 534 by 259 pixels closed and twice as tall with its pane; the dialog
    // about 262 by 103; each with its frame and title bar.
    QVERIFY2(closed.width >= 1000 && closed.height >= 500 && closed.height < closed.width,
             qPrintable(QStringLiteral("%1x%2").arg(closed.width).arg(closed.height)));
    QVERIFY2(open.width == closed.width && open.height > 1.6 * closed.height,
             qPrintable(QStringLiteral("%1x%2").arg(open.width).arg(open.height)));
    QVERIFY2(dialog.width >= 500 && dialog.width < closed.width && dialog.height < closed.height,
             qPrintable(QStringLiteral("%1x%2").arg(dialog.width).arg(dialog.height)));
}

// Each manual's pictures are its own: drawn in its language, they differ from every other
// manual's, and each shows a drawn window, not an empty area.
void ManualsTest::picturesShowEachLanguage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QStringList sources = QDir(sourcePath(QStringLiteral("resources/manuals")))
                                    .entryList({QStringLiteral("*.md")}, QDir::Files);
    QCOMPARE(sources.size(), 14);
    QSet<QByteArray> seen;
    for (const QString& source : sources) {
        const QString stem = QFileInfo(source).completeBaseName();
        const QList<QImage> images = extractPictures(manualPath(stem), folder);
        QCOMPARE(images.size(), 3);
        for (const QImage& image : images) {
            QVERIFY2(colourCount(image) > 64, qPrintable(stem));
            const QByteArray digest = QCryptographicHash::hash(
                QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256);
            QVERIFY2(!seen.contains(digest),
                     qPrintable(QStringLiteral("%1: a picture of another manual").arg(stem)));
            seen.insert(digest);
        }
    }
}

QTEST_MAIN(ManualsTest)
#include "tst_manuals.moc"
