/*
 * Defines the form's bridge handlers for sockets, port and folder edits, and timers. All have
 * empty bodies except BridgeSocketError, the one place here where a value changes.
 */
#include "app/Bridge.h"

void TForm1::CreateSockets() {}
void TForm1::ServerPortTCPChange() {}
void TForm1::EDTCPDirChange() {}
void TForm1::RemotePortChange() {}
void TForm1::EDTCPDirKeyPress(QChar) {}
void TForm1::EDTCPDirExit() {}
void TForm1::ConectaClick() {}
void TForm1::LocalClientAccepted(TCustomWinSocket*) {}
void TForm1::LocalClientConnected(TCustomWinSocket*) {}
void TForm1::LocalClientDisconnected(TCustomWinSocket*) {}
void TForm1::RemoteConnected(TCustomWinSocket*) {}
void TForm1::RemoteDisconnected(TCustomWinSocket*) {}
void TForm1::RemoteLookup(TCustomWinSocket*) {}
void TForm1::BridgeSocketError(TCustomWinSocket*, TErrorEvent, int& ErrorCode) {
    // ErrorCode is passed by reference, so the caller gets 0 back whatever the error or socket
    // was.
    ErrorCode = 0;
}
void TForm1::TTCPServerTimer() {}
void TForm1::TTCPClientTimer() {}
void TForm1::PB1TimerTimer() {}
void TForm1::PB2TimerTimer() {}
void TForm1::LocalDataArrived(TCustomWinSocket*) {}
void TForm1::RemoteDataArrived(TCustomWinSocket*) {}
