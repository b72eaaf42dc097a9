/*
 * Takes over the display of tool tips through an event filter that is a child of its control and
 * dies with it. The public functions reach the filter through one lookup that creates it on first
 * use, so they may be called repeatedly and in any order. The text is put together anew for each
 * request, so later changes of the hint or the keys show up at once.
 */
#include "window/platform/PlainToolTip.h"

#include <QHelpEvent>
#include <QKeySequence>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace {
// Answers the tool tip request itself with the text escaped, so that toolTip() keeps the text
// as it was set.
class PlainToolTipFilter : public QObject {
public:
    explicit PlainToolTipFilter(QWidget* control)
        : QObject(control)
    {
        setObjectName(FilterName);
    }

    static inline const QString FilterName = QStringLiteral("plainToolTipFilter");

    static PlainToolTipFilter* of(QWidget* control)
    {
        // The class has no meta-object of its own, so the name tells the filter from other
        // children; the search stays off nested controls, which may have filters of their own.
        auto* filter =
            control->findChild<PlainToolTipFilter*>(FilterName, Qt::FindDirectChildrenOnly);
        if (!filter) {
            filter = new PlainToolTipFilter(control);
            control->installEventFilter(filter);
        }
        return filter;
    }

    void setKeys(const QKeySequence& keys) { m_keys = keys; }

    QString shownText(const QWidget& control) const
    {
        if (m_keys.isEmpty() || control.toolTip().isEmpty())
            return control.toolTip();
        // Both arguments go in together, so a "%2" inside the hint stays as written.
        return QStringLiteral("%1 (%2)").arg(control.toolTip(),
                                             m_keys.toString(QKeySequence::NativeText));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* control = static_cast<QWidget*>(watched);
        const QString text = shownText(*control);
        if (!Qt::mightBeRichText(text)) {
            // Without keys to add, Qt's own handling already shows this text unchanged.
            if (text == control->toolTip())
                return false;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, control, QRect(),
                               control->toolTipDuration());
            return true;
        }
        // On one line, as a plain tool tip is shown: a rich one is word-wrapped by the tool tip.
        QToolTip::showText(
            static_cast<QHelpEvent*>(event)->globalPos(),
            QStringLiteral("<p style='white-space:nowrap'>%1</p>").arg(text.toHtmlEscaped()),
            control, QRect(), control->toolTipDuration());
        // Consumes the event; otherwise the control would go on to show the unescaped text.
        return true;
    }

private:
    QKeySequence m_keys;
};
} // namespace

void ShowToolTipAsPlainText(QWidget* control)
{
    PlainToolTipFilter::of(control);
}

void ShowShortcutInToolTip(QWidget* control, const QKeySequence& keys)
{
    PlainToolTipFilter::of(control)->setKeys(keys);
}

QString ToolTipAsShown(QWidget* control)
{
    return PlainToolTipFilter::of(control)->shownText(*control);
}
