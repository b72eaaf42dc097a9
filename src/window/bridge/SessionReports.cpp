#include "bridge/SessionReports.h"

#include "app/Bridge.h"

void SessionReports::localClientAccepted(const QString& address)
{
    m_form.LocalClientAccepted(address);
}

void SessionReports::localClientConnected(const QString&)
{
    m_form.LocalClientConnected();
}

void SessionReports::localClientDisconnected()
{
    m_form.LocalClientDisconnected();
}

void SessionReports::panelLookup()
{
    m_form.RemoteLookup();
}

void SessionReports::panelConnected()
{
    m_form.RemoteConnected();
}

void SessionReports::panelDisconnected()
{
    m_form.RemoteDisconnected();
}

void SessionReports::socketError(Side side, TErrorEvent event, int code)
{
    m_form.BridgeSocketError(side, event, code);
}

void SessionReports::blockRelayed(const Block& block)
{
    if (block.direction == Direction::upstream)
        m_form.LocalDataArrived(block);
    else
        m_form.RemoteDataArrived(block);
}

void SessionReports::recordingFailed(const LogFailure& failure)
{
    m_form.stopRecordingAfterFailure(failure);
}
