// Entry of the local port and the remote endpoint. Every effective edit closes the bridge,
// so a new endpoint is used from the next opening on.

#include "app/SharedTables.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "bridge/Reopening.h"
#include "platform/Sockets.h"
#include "window/app/Bridge.h"
#include "window/platform/FontColour.h"
#include "window/platform/StatusBar.h"

#include <QComboBox>
#include <QLineEdit>

void TForm1::ServerPortTCPChange()
{
    m_bridge->reopening().cancel();
    const int port = PortNumber(ServerPortTCP->text());
    if (port > 0) {
        m_bridge->deactivateSockets();
        m_bridge->setLocalPort(port);
    } else {
        // Runs this handler again at once, which then stores the unchanged port.
        ServerPortTCP->setText(QString::number(m_bridge->session().localPort()));
    }
    m_bridge->close();
}

void TForm1::EDTCPDirChange()
{
    remoteEndpointChanged();
}

void TForm1::RemotePortChange()
{
    remoteEndpointChanged();
}

void TForm1::remoteEndpointChanged()
{
    m_bridge->reopening().cancel();
    m_bridge->deactivateSockets();

    const QString address = EDTCPDir->currentText();
    if (!IsDottedQuad(address)) {
        m_bridge->close();
        SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteAddressInvalidText]);
        SetFontColour(EDTCPDir, Qt::red);
        return;
    }
    m_bridge->setPanelAddress(DottedQuadAddress(address));
    const int port = PortNumber(RemotePort->text());
    if (port == 0) {
        m_bridge->close();
        SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemotePortInvalidText]);
        SetFontColour(RemotePort, Qt::red);
        return;
    }
    m_bridge->setPanelPort(port);
    m_bridge->setPanelHost(DottedQuadAddress(address));
    SetFontColour(RemotePort, Qt::blue);
    SetFontColour(EDTCPDir, Qt::blue);
    m_bridge->close();
}

void TForm1::EDTCPDirKeyPress(QChar key)
{
    if (key == QChar(13))
        rememberAddress();
}

void TForm1::EDTCPDirExit()
{
    rememberAddress();
}

void TForm1::rememberAddress()
{
    const QString address = EDTCPDir->currentText();
    if (EDTCPDir->findText(address, Qt::MatchFixedString) < 0 && IsDottedQuad(address))
        EDTCPDir->addItem(address);
}
