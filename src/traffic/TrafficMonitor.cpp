/*
 * Appends each block as one line of hexadecimal text to a pane without undo history, and splits
 * that text to list the lines again.
 */
#include "traffic/TrafficMonitor.h"

TrafficMonitor::TrafficMonitor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setUndoRedoEnabled(false);
}

void TrafficMonitor::addBlock(const QString& prefix, QByteArrayView bytes)
{
    QString line = prefix;
    // The unsigned cast keeps bytes from 0x80 up at two digits where char is signed.
    for (char byte : bytes)
        line += QStringLiteral("%1 ")
                    .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                    .toUpper();
    appendPlainText(line);
}

void TrafficMonitor::Clear()
{
    clear();
}

QStringList TrafficMonitor::lines() const
{
    return toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
