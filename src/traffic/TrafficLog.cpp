/*
 * Closes a log descriptor through POSIX close(), ignoring its result; the click handlers do
 * nothing.
 */
#include "traffic/TrafficLog.h"

#include "app/Bridge.h"

#include <unistd.h>

void CloseLogFile(int handle)
{
    ::close(handle);
}

void TForm1::LogClick() {}
void TForm1::VentanaLogClick() {}
void TForm1::ClearLogClick() {}
