// The window's read handlers: the relay has forwarded the block and put it in the monitor and
// the CSV log on its own thread; the status bar shows its size.

#include "window/app/Bridge.h"
#include "window/platform/StatusBar.h"

void TForm1::LocalDataArrived(qsizetype size)
{
    showBlockSize(LocalBlockPanel, size);
}

void TForm1::RemoteDataArrived(qsizetype size)
{
    showBlockSize(RemoteBlockPanel, size);
}

void TForm1::showBlockSize(StatusPanel panel, qsizetype size)
{
    qsizetype& shownSize = m_shownBlockSize[panel == LocalBlockPanel ? 0 : 1];
    if (size != shownSize) {
        SB->setPanelText(panel, QStringLiteral("RX:") + QString::number(size));
        shownSize = size;
    }
}
