#include "support/TestData.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    for (int value = 0; value < 256; ++value)
        bytes[value] = char(value);
    return bytes;
}

qsizetype budgetChars(const QStringList& lines)
{
    qsizetype chars = 0;
    for (const QString& line : lines)
        chars += line.size() + 1;
    return chars;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

// Each byte's text is made once, so that a test checks lines about as fast as the relay makes
// them.
QString printfHex(QByteArrayView block)
{
    static const QStringList byteTexts = [] {
        QStringList texts;
        for (int value = 0; value < 256; ++value)
            texts.append(QString::asprintf("%02X ", value));
        return texts;
    }();
    QString text;
    text.reserve(3 * block.size());
    for (char byte : block)
        text += byteTexts[static_cast<unsigned char>(byte)];
    return text;
}

int descriptorsOpenIn(const QString& folder)
{
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(descriptors.filePath(name)).symLinkTarget().startsWith(prefix))
            ++count;
    }
    return count;
}
