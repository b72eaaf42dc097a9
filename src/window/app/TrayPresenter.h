#pragma once

#include "bridge/BridgeStatus.h"
#include "bridge/LinkEnd.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <array>
#include <functional>

class StatusNotifierItem;
class TIniFile;

// What the tray icon tells of the bridge while the window is out of sight: its tip names the
// program and the state, a mark on the icon shows the same at a glance, and notifications
// say when the panel link ends unasked and when it is back.
class TrayPresenter : public QObject {
    Q_OBJECT
public:
    // The status is asked for when it is shown, not when it changes.
    TrayPresenter(QSystemTrayIcon* icon, std::function<BridgeStatus()> currentStatus,
                  QObject* parent);

    void showIcon();
    void hideIcon();
    // Whether the user sees an icon of the program that can bring its window back.
    bool iconInSight() const;

    // The texts of the current language, from its language file.
    void readTexts(const TIniFile& ini);
    void bridgeStateChanged();
    void notifyLinkEnded(LinkEnd reason);
    void notifyLinkBack();

signals:
    // A click on the icon in a status bar that started after the program, as the Qt tray
    // icon reports one.
    void activated(QSystemTrayIcon::ActivationReason reason);
    // That status bar has gone, and the icon with it.
    void iconLost();

private:
    struct Texts {
        QString closed = QStringLiteral("Bridge closed");
        QString listening = QStringLiteral("Listening on %1, local clients: %2");
        QString connected = QStringLiteral("Connected to the panel at %1");
        QString linkEnded = QStringLiteral("Panel link ended");
        QString linkBack = QStringLiteral("Panel link back");
        QString closedByPanel = QStringLiteral("The panel at %1 closed the connection.");
        QString failed = QStringLiteral("The connection to the panel at %1 failed.");
        QString timedOut = QStringLiteral("The panel at %1 did not answer in time.");
    };

    void showBridgeState();
    void notify(const QString& title, const QString& body, QSystemTrayIcon::MessageIcon kind);

    QSystemTrayIcon* m_icon;
    // Only when Qt's icon had no tray at start: the icon for a status bar that comes later.
    StatusNotifierItem* m_statusItem = nullptr;
    std::function<BridgeStatus()> m_currentStatus;
    Texts m_texts;
    // The application icon, and the same with the mark of each bridge state, drawn once.
    QIcon m_baseIcon;
    std::array<QIcon, 3> m_stateIcons;
    int m_shownState = -1;
    bool m_stateUpdatePending = false;
};
