// manualpdf: turns one Markdown manual into an A4 PDF document.
//
//   manualpdf <manual.md> <pictures folder> <manual.pdf>
//
// Runs at build time, without a display (QT_QPA_PLATFORM=offscreen). The text is laid
// out by QTextDocument as one long page and cut into pages by hand: between blocks and
// table rows, never right after a heading, never between a picture and its caption. Every
// page gets a footer with its number; Qt embeds the font subsets, so the PDF text stays
// searchable. The pictures the manual names (![...](name.png)) are read from the pictures
// folder and printed at the size their files' resolution gives, centred with the line
// below them, their caption.

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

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
constexpr qreal cellPadding = 5;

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
    format.setCellPadding(cellPadding);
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

bool isPictureBlock(const QTextBlock& block)
{
    return block.text() == QString(QChar::ObjectReplacementCharacter);
}

// Gives every picture of the document its file's pixels and its printed size, in the
// document's lengths (1/96 inch); a picture wider than the text is scaled to its width.
// Returns the name of a picture that could not be read, or nothing.
QString placePictures(QTextDocument& document, const QDir& folder, qreal textWidth)
{
    // Changing a fragment's format may merge or split fragments: found first, changed after.
    std::vector<std::pair<int, QTextImageFormat>> found;
    std::vector<QTextBlock> pictureBlocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat format = it.fragment().charFormat().toImageFormat();
            if (format.isValid())
                found.emplace_back(it.fragment().position(), format);
        }
        if (isPictureBlock(block))
            pictureBlocks.push_back(block);
    }
    for (auto& [position, format] : found) {
        const QImage image(folder.filePath(format.name()));
        if (image.isNull())
            return format.name();
        document.addResource(QTextDocument::ImageResource, QUrl(format.name()), image);
        const qreal scale =
            std::min(96.0 / (image.dotsPerMeterX() * 0.0254), textWidth / image.width());
        format.setWidth(image.width() * scale);
        format.setHeight(image.height() * scale);
        QTextCursor picture(&document);
        picture.setPosition(position);
        picture.setPosition(position + 1, QTextCursor::KeepAnchor);
        picture.setCharFormat(format);
    }
    for (const QTextBlock& block : pictureBlocks) {
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        QTextCursor(block.next()).mergeBlockFormat(centred);
        centred.setTopMargin(6);
        QTextCursor(block).mergeBlockFormat(centred);
    }
    return {};
}

QString firstHeading(const QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 1)
            return block.text();
    }
    return {};
}

// A stretch of the laid-out document that must not be cut by a page break: a whole block
// (paragraph, list item, line of code) or a whole table row. A block is drawn whole on every
// page it reaches, and the PDF keeps the text that a page's clip hides, so a cut block would
// be found twice in the text. A heading, a table's header row and a picture keep with what
// follows.
struct Span {
    qreal top;
    qreal bottom;
    bool keepWithNext;
};

// A row reaches from above its cells' first lines to below their last ones, padding
// included, so that the rules between rows lie between the spans of the rows.
void addRowSpans(QTextTable* table, const QAbstractTextDocumentLayout& layout, qreal padding,
                 std::vector<Span>& spans)
{
    for (int row = 0; row < table->rows(); ++row) {
        Span span{std::numeric_limits<qreal>::max(), std::numeric_limits<qreal>::lowest(),
                  row < table->format().headerRowCount()};
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            const QTextBlock last = cell.lastCursorPosition().block();
            for (QTextBlock block = cell.firstCursorPosition().block(); block.isValid();
                 block = block.next()) {
                const QRectF box = layout.blockBoundingRect(block);
                span.top = std::min(span.top, box.top() - padding);
                span.bottom = std::max(span.bottom, box.bottom() + padding);
                if (block == last)
                    break;
            }
        }
        spans.push_back(span);
    }
}

void addFrameSpans(QTextFrame* frame, const QAbstractTextDocumentLayout& layout, qreal padding,
                   std::vector<Span>& spans)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame()))
            addRowSpans(table, layout, padding, spans);
        else if (it.currentFrame())
            addFrameSpans(it.currentFrame(), layout, padding, spans);
        else if (it.currentBlock().text().isEmpty()) {
            // An empty block draws nothing. The one that follows a table is laid out across
            // the table's last row, so a page that began at it would cut that row.
            continue;
        } else {
            const QRectF box = layout.blockBoundingRect(it.currentBlock());
            const QTextBlock block = it.currentBlock();
            spans.push_back({box.top(), box.bottom(),
                             block.blockFormat().headingLevel() > 0 || isPictureBlock(block)});
        }
    }
}

std::vector<Span> keptSpans(QTextDocument& document, qreal padding)
{
    std::vector<Span> spans;
    addFrameSpans(document.rootFrame(), *document.documentLayout(), padding, spans);
    std::vector<Span> kept;
    for (const Span& span : spans) {
        if (!kept.empty() && kept.back().keepWithNext) {
            kept.back().bottom = span.bottom;
            kept.back().keepWithNext = span.keepWithNext;
        } else {
            kept.push_back(span);
        }
    }
    return kept;
}

// The vertical range of the document that each page shows.
struct PageRange {
    qreal top;
    qreal bottom;
};

// Fills each page with the spans that fit whole and breaks before the first that does not;
// the next page starts where that span starts. Only a span taller than a page is cut.
std::vector<PageRange> pageRanges(const std::vector<Span>& spans, qreal pageHeight)
{
    std::vector<PageRange> pages;
    qreal top = 0;
    std::size_t next = 0;
    while (next < spans.size()) {
        const qreal limit = top + pageHeight;
        while (next < spans.size() && spans[next].bottom <= limit)
            ++next;
        if (next == spans.size()) {
            pages.push_back({top, limit});
            break;
        }
        const Span& over = spans[next];
        if (over.top > top) {
            pages.push_back({top, std::min(over.top, limit)});
            top = over.top;
        } else {
            pages.push_back({top, limit});
            top = limit;
        }
    }
    if (pages.empty())
        pages.push_back({0, pageHeight});
    return pages;
}

bool printPages(QTextDocument& document, QPdfWriter& writer)
{
    const QRectF page = writer.pageLayout().paintRectPixels(resolution);
    const qreal footerHeight = pointsToPixels(24);
    const qreal bodyHeight = page.height() - footerHeight;
    // Lengths in the document's formats are given for 96 dots per inch.
    const qreal formatScale = resolution / 96.0;
    // A table rule lies between two rows' spans; the pages on both sides draw it.
    const qreal ruleBleed = 2 * ruleWidth * formatScale;
    // Blocks that merely touch a page's edge belong to the page on the other side.
    const qreal edge = 0.5;

    document.documentLayout()->setPaintDevice(&writer);
    document.setTextWidth(page.width());
    const std::vector<PageRange> pages =
        pageRanges(keptSpans(document, cellPadding * formatScale), bodyHeight);
    const int pageCount = static_cast<int>(pages.size());

    QFont footerFont(bodyFamily);
    footerFont.setPointSizeF(bodyPointSize * 0.8);

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int index = 0; index < pageCount; ++index) {
        if (index > 0)
            writer.newPage();

        const PageRange& range = pages[index];
        painter.save();
        painter.translate(0, -range.top);
        painter.setClipRect(QRectF(0, range.top - ruleBleed, page.width(),
                                   std::min(range.bottom + ruleBleed, range.top + bodyHeight) -
                                       (range.top - ruleBleed)));
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip =
            QRectF(0, range.top + edge, page.width(), range.bottom - range.top - 2 * edge);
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
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: manualpdf <manual.md> <pictures folder> <manual.pdf>\n");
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

    QPdfWriter writer(arguments.at(3));
    writer.setResolution(resolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 16, 18, 14), QPageLayout::Millimeter));
    const QString missing =
        placePictures(document, QDir(arguments.at(2)),
                      writer.pageLayout().paintRect(QPageLayout::Inch).width() * 96);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "manualpdf: cannot read the picture %s\n", qPrintable(missing));
        return 1;
    }
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Corvantis manualpdf"));
    if (!printPages(document, writer)) {
        std::fprintf(stderr, "manualpdf: cannot write %s\n", qPrintable(arguments.at(3)));
        return 1;
    }
    return 0;
}
