// What the tray icon tells of the bridge while the window is out of sight: its tip names the
// program and the state, a mark on the icon shows the same at a glance, and notifications
// say when the panel link ends unasked and when it is back.

#include "app/Bridge.h"
#include "platform/DesktopNotification.h"
#include "platform/IniFile.h"
#include "platform/Sockets.h"

#include <QPainter>
#include <QTimer>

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

void TForm1::readTrayTexts(const TIniFile& ini)
{
    const TrayTexts english;
    const auto read = [&ini](const char* key, const QString& fallback) {
        return ini.ReadString(TraySection, QLatin1String(key), fallback);
    };
    m_trayTexts.closed = read("TipClosed", english.closed);
    m_trayTexts.listening = read("TipListening", english.listening);
    m_trayTexts.connected = read("TipConnected", english.connected);
    m_trayTexts.linkEnded = read("LinkEnded", english.linkEnded);
    m_trayTexts.linkBack = read("LinkBack", english.linkBack);
    m_trayTexts.closedByPanel = read("LinkClosedByPanel", english.closedByPanel);
    m_trayTexts.failed = read("LinkError", english.failed);
    m_trayTexts.timedOut = read("LinkTimedOut", english.timedOut);
    bridgeStateChanged();
}

// Several events of one state change (a close nested in a disconnect, a client leaving the
// list after its event) come in one go: the tip and icon are updated once, after all of them.
void TForm1::bridgeStateChanged()
{
    if (m_stateUpdatePending)
        return;
    m_stateUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        m_stateUpdatePending = false;
        showBridgeState();
    });
}

QString TForm1::panelEndpoint() const
{
    return m_session->panelAddress() + QLatin1Char(':') + QString::number(m_session->panelPort());
}

void TForm1::showBridgeState()
{
    QStringList lines{ProgramName};
    BridgeState state = closedState;
    if (!bridgeOpen() || !m_session->listening()) {
        lines << m_trayTexts.closed;
    } else {
        const QString listenEndpoint = m_session->listenAddress().toString() + QLatin1Char(':') +
                                       QString::number(m_session->listenPort());
        lines << m_trayTexts.listening.arg(listenEndpoint,
                                           QString::number(m_session->clientCount()));
        state = listeningState;
        if (m_session->panelLinkUp()) {
            lines << m_trayTexts.connected.arg(panelEndpoint());
            state = connectedState;
        }
    }
    TrayIcon->setToolTip(lines.join(QLatin1Char('\n')));
    if (state == m_shownState)
        return;
    if (m_stateIcons[state].isNull())
        m_stateIcons[state] = markedIcon(windowIcon(), StateColours[state]);
    TrayIcon->setIcon(m_stateIcons[state]);
    m_shownState = state;
}

void TForm1::notifyLinkEnded(LinkEnd reason)
{
    const QString& text = reason == LinkEnd::closedByPanel ? m_trayTexts.closedByPanel
                          : reason == LinkEnd::timedOut    ? m_trayTexts.timedOut
                                                           : m_trayTexts.failed;
    const QString title = ProgramName + QStringLiteral(": ") + m_trayTexts.linkEnded;
    // Qt shows a notification only through a tray icon the user can see.
    if (QSystemTrayIcon::isSystemTrayAvailable() && TrayIcon->isVisible())
        TrayIcon->showMessage(title, text.arg(panelEndpoint()), QSystemTrayIcon::Warning,
                              NotificationMilliseconds);
    else
        SendDesktopNotification(title, text.arg(panelEndpoint()), NotificationMilliseconds);
}

void TForm1::notifyLinkBack()
{
    TrayIcon->showMessage(ProgramName + QStringLiteral(": ") + m_trayTexts.linkBack,
                          m_trayTexts.connected.arg(panelEndpoint()), QSystemTrayIcon::Information,
                          NotificationMilliseconds);
}
