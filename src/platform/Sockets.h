#pragma once

// Non-blocking TCP socket components with the contract the bridge relies on: every event
// arrives on the main thread through the Qt event loop, one at a time, as a direct call of
// the handler stored in the matching On... member.
//
// Two directions run through them and keep these names everywhere:
//   upstream   = local clients -> TServerSocket connections -> TClientSocket -> panel
//   downstream = panel -> TClientSocket -> every TServerSocket connection -> local clients
//
// Flow control (no relayed byte is ever lost silently) lives here too, see BridgeFlow.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

class TCustomWinSocket;
using TSocketNotifyEvent = std::function<void(QObject* sender, TCustomWinSocket* socket)>;
using TSocketErrorEvent =
    std::function<void(QObject* sender, TCustomWinSocket* socket, TErrorEvent event, int& errorCode)>;
