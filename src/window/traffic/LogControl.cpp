// The Log button: starts and stops recording the relayed traffic to a CSV file.

#include "app/SharedTables.h"
#include "traffic/TrafficLog.h"
#include "window/app/Bridge.h"
#include "window/platform/MessageBox.h"
#include "window/platform/ProgressBar.h"

#include <QDir>
#include <QLabel>
#include <QTimer>

void TForm1::LogClick()
{
    if (!LogRecording) {
        Log->setDown(true);
        LogRecording = true;
        ProgressBar2->setGeometry(236, ProgressBar2->y(), 213, ProgressBar2->height());
        ImageLogOn->setVisible(true);
        LogFailure failure;
        if (!m_bridge->startRecording(windowTitle(), &failure))
            stopRecordingAfterFailure(failure);
    } else {
        Log->setDown(false);
        LogRecording = false;
        ProgressBar2->setGeometry(198, ProgressBar2->y(), 251, ProgressBar2->height());
        ImageLogOn->setVisible(false);
        m_bridge->stopRecording();
    }
}

// The box is shown from the event loop: the failure may be reported inside another handler's
// call to the session, which must not run a modal loop of its own.
void TForm1::stopRecordingAfterFailure(const LogFailure& failure)
{
    if (LogRecording)
        LogClick();
    QString text = LogFailureText.arg(QDir::toNativeSeparators(failure.file), failure.reason);
    if (failure.lostRecords > 0)
        text += QLatin1Char(' ') + LostRecordsText.arg(failure.lostRecords);
    QTimer::singleShot(0, this, [this, text] { ShowErrorMessage(this, text); });
}
