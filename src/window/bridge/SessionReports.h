#pragma once

// Hands what the bridge session reports to the window's handlers of the same events.

#include "bridge/BridgeSession.h"

class TForm1;

class SessionReports final : public BridgeEvents {
public:
    explicit SessionReports(TForm1& form)
        : m_form(form)
    {}

    void localClientAccepted(const QString& address) override;
    void localClientConnected(const QString& address) override;
    void localClientDisconnected() override;
    void panelLookup() override;
    void panelConnected() override;
    void panelDisconnected() override;
    void socketError(Side side, TErrorEvent event, int code) override;
    void blockRelayed(const Block& block) override;
    // The session has put the note in the pane and the log already.
    void undelivered(const QString&, qint64) override {}
    void recordingFailed(const LogFailure& failure) override;

private:
    TForm1& m_form;
};
