// The Log button: starts and stops recording the relayed traffic to a CSV file.

#include "app/Bridge.h"
#include "app/SharedTables.h"
#include "platform/ProgressBar.h"
#include "traffic/TrafficLog.h"

#include <QLabel>

void TForm1::LogClick()
{
    if (!LogRecording) {
        Log->setDown(true);
        LogRecording = true;
        ProgressBar2->setGeometry(236, ProgressBar2->y(), 213, ProgressBar2->height());
        ImageLogOn->setVisible(true);
        LogFileHandle = OpenTrafficLog(windowTitle());
    } else {
        Log->setDown(false);
        LogRecording = false;
        ProgressBar2->setGeometry(198, ProgressBar2->y(), 251, ProgressBar2->height());
        ImageLogOn->setVisible(false);
        if (LogFileHandle != NoFileHandle) {
            CloseLogFile(LogFileHandle);
            LogFileHandle = NoFileHandle;
        }
    }
}
