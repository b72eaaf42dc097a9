#include "platform/PlainToolTip.h"

#include <QHelpEvent>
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* control = static_cast<QWidget*>(watched);
        const QString text = control->toolTip();
        if (!Qt::mightBeRichText(text))
            return false;
        // On one line, as a plain tool tip is shown: a rich one is word-wrapped by the tool tip.
        QToolTip::showText(
            static_cast<QHelpEvent*>(event)->globalPos(),
            QStringLiteral("<p style='white-space:nowrap'>%1</p>").arg(text.toHtmlEscaped()),
            control, QRect(), control->toolTipDuration());
        return true;
    }
};
} // namespace

void ShowToolTipAsPlainText(QWidget* control)
{
    if (!control->findChild<QObject*>(PlainToolTipFilter::FilterName, Qt::FindDirectChildrenOnly))
        control->installEventFilter(new PlainToolTipFilter(control));
}
