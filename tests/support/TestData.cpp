#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

// The system hands out ports of its local range to every outgoing connection and to every
// listener on port 0; tests running beside this one take them by the thousand, and one of them
// could take a port so found before this test uses it. Ports below that range are only ever
// taken by being named, so the port is chosen there, at random, and checked free.
quint16 closedPort()
{
    constexpr int lowest = 10000;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const int localRangeStart =
        range.open(QIODevice::ReadOnly) ? range.readAll().split('\t').first().toInt() : 0;
    if (localRangeStart > lowest + 1000) {
        const int count = localRangeStart - lowest;
        const int start = int(QRandomGenerator::global()->bounded(quint32(count)));
        for (int i = 0; i < count; ++i) {
            const auto port = quint16(lowest + (start + i) % count);
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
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

ScatteredSession writeScatteredSession(const QString& folder)
{
    const QByteArray caption = "Corvantis Rev. 1.0.1";
    const auto header = [&](const char* time) {
        return caption + " Fecha:07/03/2024 Hora Inicio:" + time + "\r\nFecha;Hora;Tipo;Datos\r\n";
    };
    const auto record = [](const char* time, const QByteArray& data) {
        return "07/03/2024;" + QByteArray(time) + ";;" + data + " \r\n";
    };
    const struct {
        const char* name;
        QByteArray content;
    } files[] = {
        {" Fecha 7_3_2024-Hora 23_30_9.csv",
         header("23:30:09") + record("23:30:09", "127.0.0.1: 31") + record("23:30:09", "RX:61")},
        {" Fecha 7_3_2024-Hora 23_30_9 (2).csv",
         header("23:30:09") + record("23:30:12", ": 32") + record("23:30:10", "RX:62")},
        {" Fecha 7_3_2024-Hora 23_30_19.csv",
         header("23:30:19") + record("23:30:19", "127.0.0.2: 33") + record("23:30:19", "RX:63") +
             record("23:30:20", "127.0.0.2: 34") + record("23:30:20", "RX:64")},
    };
    ScatteredSession session{{},
                             "1234",
                             "abcd",
                             QString::fromUtf8(caption + files[1].name) + " line 3",
                             QString::fromUtf8(caption + files[1].name) + " line 4"};
    for (const auto& file : files) {
        QFile out(folder + '/' + QString::fromUtf8(caption + file.name));
        if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
        session.files.append(out.fileName());
    }
    session.files.sort();
    return session;
}
