// manualpdf: turns one Markdown manual into an A4 PDF document.
//
//   manualpdf <manual.md> <manual.pdf>
//
// Runs at build time, without a display (QT_QPA_PLATFORM=offscreen). The text is laid
// out by QTextDocument and printed page by page by hand, so that every page gets a
// footer with its number; Qt embeds the font subsets, so the PDF text stays searchable.

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>
#include <cstdio>

namespace {

// DejaVu covers Latin, Greek and Cyrillic alike, so one family serves all 14 manuals.
const QString bodyFamily = QStringLiteral("DejaVu Sans");
const QString codeFamily = QStringLiteral("DejaVu Sans Mono");
constexpr qreal bodyPointSize = 10.0;
constexpr int resolution = 300;
const QColor headingColour(0x1F, 0x3A, 0x5F);
const QColor ruleColour(0x80, 0x80, 0x80);
const QColor headerCellColour(0xE4, 0xE9, 0xF0);
// Rule width in layout pixels (1/96 inch), as the text layout measures borders.
constexpr qreal ruleWidth = 0.75;

qreal pointsToPixels(qreal points)
{
    return points * resolution / 72.0;
}

void styleTable(QTextTable* table)
{
    QTextTableFormat format = table->format();
    format.setBorder(ruleWidth);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(ruleColour);
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(5);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setTopMargin(4);
    format.setBottomMargin(8);
    format.setHeaderRowCount(1);
    table->setFormat(format);

    // With collapsed borders Qt draws the rules that the cells ask for, not the table's.
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(row, column);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setBorder(ruleWidth);
            cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cellFormat.setBorderBrush(ruleColour);
            if (row == 0) {
                cellFormat.setBackground(headerCellColour);
                cellFormat.setFontWeight(QFont::Bold);
            }
            cell.setFormat(cellFormat);
        }
    }
}

void styleTables(QTextFrame* frame)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
            styleTable(table);
        styleTables(child);
    }
}

// The Markdown import marks headings and code but picks neither fonts nor spacing that
// suit print; set them block by block.
void styleBlocks(QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        if (level > 0) {
            blockFormat.setTopMargin(level == 1 ? 0 : (level == 2 ? 18 : 10));
            blockFormat.setBottomMargin(level <= 2 ? 8 : 4);
            blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
            QTextCursor(block).setBlockFormat(blockFormat);
            QTextCharFormat heading;
            heading.setForeground(headingColour);
            QTextCursor all(block);
            all.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            all.mergeCharFormat(heading);
        } else if (blockFormat.nonBreakableLines()) {
            QTextCharFormat code;
            code.setFontFamilies({codeFamily});
            code.setFontPointSize(bodyPointSize * 0.85);
            QTextCursor all(block);
            all.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            all.mergeCharFormat(code);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().fontFixedPitch())
                continue;
            QTextCursor span(&document);
            span.setPosition(fragment.position());
            span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat code;
            code.setFontFamilies({codeFamily});
            span.mergeCharFormat(code);
        }
    }
}

QString firstHeading(const QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 1)
            return block.text();
    }
    return {};
}

// The text layout knows no "keep with next": a heading that lands at the foot of a page
// is moved to the next one, one at a time, as each move shifts everything after it. A
// format change alone leaves the layout below it stale, so each move lays out anew.
void keepHeadingsWithText(QTextDocument& document, qreal pageHeight)
{
    const qreal minimumRoomBelow = pointsToPixels(72);
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.headingLevel() == 0 || format.pageBreakPolicy() != QTextFormat::PageBreak_Auto)
            continue;
        const QRectF box = layout->blockBoundingRect(block);
        const qreal pageBottom = (std::floor(box.top() / pageHeight) + 1) * pageHeight;
        if (pageBottom - box.bottom() >= minimumRoomBelow)
            continue;
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
        document.markContentsDirty(0, document.characterCount());
    }
}

bool printPages(QTextDocument& document, QPdfWriter& writer)
{
    const QRectF page = writer.pageLayout().paintRectPixels(resolution);
    const qreal footerHeight = pointsToPixels(24);
    const QSizeF bodySize(page.width(), page.height() - footerHeight);

    document.documentLayout()->setPaintDevice(&writer);
    document.setPageSize(bodySize);
    keepHeadingsWithText(document, bodySize.height());
    const int pageCount = document.pageCount();

    QFont footerFont(bodyFamily);
    footerFont.setPointSizeF(bodyPointSize * 0.8);

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int index = 0; index < pageCount; ++index) {
        if (index > 0)
            writer.newPage();

        const QRectF visible(0, index * bodySize.height(), bodySize.width(), bodySize.height());
        painter.save();
        painter.translate(0, -visible.top());
        painter.setClipRect(visible);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = visible;
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();

        const QRectF footer(0, page.height() - footerHeight, page.width(), footerHeight);
        painter.setPen(QPen(ruleColour, pointsToPixels(0.5)));
        painter.drawLine(footer.topLeft() + QPointF(0, footerHeight / 3),
                         footer.topRight() + QPointF(0, footerHeight / 3));
        painter.setFont(footerFont);
        painter.setPen(Qt::black);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("%1 / %2").arg(index + 1).arg(pageCount));
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom,
                         document.metaInformation(QTextDocument::DocumentTitle));
    }
    return painter.end();
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: manualpdf <manual.md> <manual.pdf>\n");
        return 2;
    }

    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manualpdf: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }

    QTextDocument document;
    QFont body(bodyFamily);
    body.setPointSizeF(bodyPointSize);
    // Any letter spacing makes the shaper leave out ligatures, so that a search for
    // "traffic" finds the word instead of a glyph for "ffi".
    body.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
    document.setDefaultFont(body);
    document.setDocumentMargin(0);
    document.setMarkdown(QString::fromUtf8(source.readAll()), QTextDocument::MarkdownDialectGitHub);
    styleTables(document.rootFrame());
    styleBlocks(document);
    const QString title = firstHeading(document);
    document.setMetaInformation(QTextDocument::DocumentTitle, title);

    QPdfWriter writer(arguments.at(2));
    writer.setResolution(resolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 16, 18, 14), QPageLayout::Millimeter));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Corvantis manualpdf"));
    if (!printPages(document, writer)) {
        std::fprintf(stderr, "manualpdf: cannot write %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    return 0;
}
