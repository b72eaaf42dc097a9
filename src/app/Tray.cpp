/*
 * Gives the form's tray, mouse, show and paint handlers empty bodies, so calling one changes
 * nothing and returns at once.
 */
#include "app/Bridge.h"

void TForm1::AddTrayIcon() {}
void TForm1::RemoveTrayIcon() {}
void TForm1::TrayIconMessage(QSystemTrayIcon::ActivationReason) {}
void TForm1::BHideClick() {}
void TForm1::FormDblClick() {}
void TForm1::TimerHideTimer() {}
void TForm1::FormMouseMove() {}
void TForm1::FormMouseDown() {}
void TForm1::FormShow() {}
void TForm1::FormPaint() {}
void TForm1::OpenCorvantis1Click() {}
void TForm1::CloseCorvantis1Click() {}
