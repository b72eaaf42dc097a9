#pragma once

#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QStringList>

// The traffic monitor pane: one line per relayed block, the prefix followed by the bytes in
// hexadecimal ("%02X " each).
class TrafficMonitor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TrafficMonitor(QWidget* parent = nullptr);

    // prefix is "RX:" for the panel's blocks or "<client address>: " for a local client's.
    void addBlock(const QString& prefix, QByteArrayView bytes);
    void Clear();
    // The lines the pane holds, including any not yet drawn.
    QStringList lines() const;
};
