#include "window/app/TrayPresenter.h"

#include "platform/IniFile.h"
#include "window/platform/DesktopNotification.h"

#ifdef CORVANTIS_DESKTOP_BUS
#include "window/app/StatusNotifierItem.h"
#endif

#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

namespace {
enum BridgeState { closedState, listeningState, connectedState };

// Grey, amber and green: the colours of the mark for the three states, in that order.
const std::array<QColor, 3> StateColours = {QColor(0x80, 0x80, 0x80), QColor(0xF0, 0xB0, 0x00),
                                            QColor(0x20, 0xA0, 0x30)};
const int IconSizes[] = {16, 22, 24, 32, 48, 64};
const QString TraySection = QStringLiteral("Tray");
const QString ProgramName = QStringLiteral("Corvantis");
constexpr int NotificationMilliseconds = 15000;

// A dot in the lower right corner, ringed in white so that it stands out on any panel colour.
QIcon markedIcon(const QIcon& base, const QColor& colour)
{
    QIcon icon;
    for (const int size : IconSizes) {
        QPixmap pixmap = base.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal diameter = size * 0.5;
        const QRectF dot(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(colour);
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

TrayPresenter::TrayPresenter(QSystemTrayIcon* icon, std::function<BridgeStatus()> currentStatus,
                             QObject* parent)
    : QObject(parent)
    , m_icon(icon)
    , m_currentStatus(std::move(currentStatus))
    , m_baseIcon(icon->icon())
{
#ifdef CORVANTIS_DESKTOP_BUS
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_statusItem = new StatusNotifierItem(
        ProgramName, icon->contextMenu(),
        [this](QSystemTrayIcon::ActivationReason reason) { emit activated(reason); }, this);
    m_statusItem->setIcon(m_baseIcon);
    connect(m_statusItem, &StatusNotifierItem::lost, this, &TrayPresenter::iconLost);
#endif
}

void TrayPresenter::showIcon()
{
    m_icon->show();
#ifdef CORVANTIS_DESKTOP_BUS
    if (m_statusItem)
        m_statusItem->setActive(true);
#endif
}

void TrayPresenter::hideIcon()
{
    m_icon->hide();
#ifdef CORVANTIS_DESKTOP_BUS
    if (m_statusItem)
        m_statusItem->setActive(false);
#endif
}

bool TrayPresenter::iconInSight() const
{
    if (QSystemTrayIcon::isSystemTrayAvailable() && m_icon->isVisible())
        return true;
#ifdef CORVANTIS_DESKTOP_BUS
    return m_statusItem && m_statusItem->inSight();
#else
    return false;
#endif
}

void TrayPresenter::readTexts(const TIniFile& ini)
{
    const Texts english;
    const auto read = [&ini](const char* key, const QString& fallback) {
        return ini.ReadString(TraySection, QLatin1String(key), fallback);
    };
    m_texts.closed = read("TipClosed", english.closed);
    m_texts.listening = read("TipListening", english.listening);
    m_texts.connected = read("TipConnected", english.connected);
    m_texts.linkEnded = read("LinkEnded", english.linkEnded);
    m_texts.linkBack = read("LinkBack", english.linkBack);
    m_texts.closedByPanel = read("LinkClosedByPanel", english.closedByPanel);
    m_texts.failed = read("LinkError", english.failed);
    m_texts.timedOut = read("LinkTimedOut", english.timedOut);
    bridgeStateChanged();
}

// Several events of one state change (a close nested in a disconnect, a client leaving the
// list after its event) come in one go: the tip and icon are updated once, after all of them.
void TrayPresenter::bridgeStateChanged()
{
    if (m_stateUpdatePending)
        return;
    m_stateUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        m_stateUpdatePending = false;
        showBridgeState();
    });
}

void TrayPresenter::showBridgeState()
{
    const BridgeStatus status = m_currentStatus();
    QStringList lines;
    BridgeState state = closedState;
    if (!status.open) {
        lines << m_texts.closed;
    } else {
        lines << m_texts.listening.arg(status.listenEndpoint, QString::number(status.clientCount));
        state = listeningState;
        if (status.panelLinkUp) {
            lines << m_texts.connected.arg(status.panelEndpoint);
            state = connectedState;
        }
    }
    const QString stateText = lines.join(QLatin1Char('\n'));
    // Qt's tip is one text; the status bar's has a title of its own, the program's name.
    m_icon->setToolTip(ProgramName + QLatin1Char('\n') + stateText);
#ifdef CORVANTIS_DESKTOP_BUS
    if (m_statusItem)
        m_statusItem->setToolTip(stateText);
#endif
    if (state == m_shownState)
        return;
    if (m_stateIcons[state].isNull())
        m_stateIcons[state] = markedIcon(m_baseIcon, StateColours[state]);
    m_icon->setIcon(m_stateIcons[state]);
#ifdef CORVANTIS_DESKTOP_BUS
    if (m_statusItem)
        m_statusItem->setIcon(m_stateIcons[state]);
#endif
    m_shownState = state;
}

void TrayPresenter::notifyLinkEnded(LinkEnd reason)
{
    const QString& text = reason == LinkEnd::closedByPanel ? m_texts.closedByPanel
                          : reason == LinkEnd::timedOut    ? m_texts.timedOut
                                                           : m_texts.failed;
    notify(m_texts.linkEnded, text.arg(m_currentStatus().panelEndpoint), QSystemTrayIcon::Warning);
}

void TrayPresenter::notifyLinkBack()
{
    notify(m_texts.linkBack, m_texts.connected.arg(m_currentStatus().panelEndpoint),
           QSystemTrayIcon::Information);
}

// The desktop shows whose notification it is: the summary need not say it again.
void TrayPresenter::notify(const QString& title, const QString& body,
                           QSystemTrayIcon::MessageIcon kind)
{
    // Qt shows a notification only through a tray icon the user can see, and not through the
    // icon of a status bar that started after the program.
    if (QSystemTrayIcon::isSystemTrayAvailable() && m_icon->isVisible())
        m_icon->showMessage(title, body, kind, NotificationMilliseconds);
    else
        SendDesktopNotification(title, body, NotificationMilliseconds);
}
