#pragma once

#include <QtGlobal>

// A panel address on 127.0.0.1 that never answers a connect: a listener with a backlog of 0
// and one connection already waiting, so that further handshakes stall until the connecting
// side gives up.
class SilentPanel {
public:
    SilentPanel();
    ~SilentPanel();
    SilentPanel(const SilentPanel&) = delete;
    SilentPanel& operator=(const SilentPanel&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};
