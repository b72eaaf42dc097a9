#include "app/FixedValues.h"
#include "window/app/Bridge.h"
#include "window/platform/WindowFrame.h"
#include "window/traffic/TrafficMonitor.h"

void TForm1::VentanaLogClick()
{
    const bool show = !MonitorShown;
    m_frame->setOuterHeight(show ? 500 : 293);
    TrafficMemo->resize(TrafficMemo->width(), show ? 227 : 20);
    TrafficMemo->setVisible(show);
    MonitorShown = show;
    VentanaLog->setCaption(show ? QStringLiteral("Hide Log") : QStringLiteral("Show Log"));
    VentanaLog->setImageIndex(show ? MonitorHidePicture : MonitorShowPicture);
}

// The CSV log is not touched: clearing is only about what the pane shows.
void TForm1::ClearLogClick()
{
    TrafficMemo->Clear();
}
