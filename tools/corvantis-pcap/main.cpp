// corvantis-pcap: writes the panel link of a session recorded in traffic logs as a pcapng
// capture, for Wireshark and tshark.
//
//   corvantis-pcap [--panel-address A] [--panel-port N] -o FILE.pcapng LOG.csv [MORE.csv...]

#include "PanelCapture.h"
#include "traffic/TrafficLogReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <algorithm>

namespace {
constexpr qint64 nanosecondsPerSecond = 1000000000;
// The bridge's side of the link, from an address block kept for documentation.
constexpr PanelCapture::Endpoint bridgeEndpoint{0xC6336401, 49152};

// A dotted IPv4 address: four decimal numbers 0 to 255.
bool parseAddress(const QString& text, quint32& address)
{
    // Empty parts are kept by split(), so "1..2.3" also gives four parts; the empty one is refused
    // in the loop.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        // toUInt() alone would also take "+1" or " 1", hence the check that the first character is
        // a digit. Leading zeros stay decimal: "010" is 10.
        if (!ok || part.isEmpty() || part.size() > 3 || number > 255 || !part.at(0).isDigit())
            return false;
        address = address << 8 | number;
    }
    return true;
}

// Writes the session into the capture; false with why when a log cannot be read.
bool writeSession(TrafficLogReader& reader, PanelCapture& capture, QString& error)
{
    TrafficLogReader::Piece piece;
    QByteArray stamp;
    QByteArray client;
    QByteArray comment;
    // Kept apart from the client's name because that name may be empty: a first client without one
    // equals the initial value and would otherwise get no comment.
    bool clientNamed = false;
    qint64 first = 0;
    qint64 count = 1;
    qint64 index = 0;
    qint64 time = 0;
    bool opened = false;
    while (reader.next(piece)) {
        // Offset 0 marks the start of a record. Later pieces of a long record skip this block and
        // go out with the time of their first piece.
        if (piece.offset == 0) {
            // Records carry whole seconds: those of one second are spread evenly over it.
            if (reader.stampText() != QByteArrayView(stamp)) {
                stamp = reader.stampText().toByteArray();
                first = reader.stampSeconds() * nanosecondsPerSecond;
                count = reader.blocksSharingStamp();
                index = 0;
            }
            // Four records of one second lie 0, 250, 500 and 750 ms into it. Multiplying before
            // dividing keeps the fraction, which the integer division would otherwise drop. The
            // maximum keeps time from running backwards when a stamp is earlier than the one
            // before.
            time = std::max(time, first + index++ * nanosecondsPerSecond / count);
            // The handshake takes the first record's time and comes before the check for empty
            // bytes, so a record without bytes opens the connection too.
            if (!opened) {
                capture.open(time);
                opened = true;
            }
        }
        // A record without bytes has used up its share of the second above but gives no segment.
        if (piece.bytes.isEmpty())
            continue;
        const bool toPanel = piece.direction == TrafficLogReader::Direction::FromClient;
        // The comment is rebuilt when the client changes but goes with every segment towards the
        // panel, so a frame names its client without a look at earlier ones.
        if (toPanel && (!clientNamed || piece.client != QByteArrayView(client))) {
            clientNamed = true;
            client = piece.client.toByteArray();
            comment = client.isEmpty() ? QByteArray("client unknown: its address was not recorded")
                                       : "client " + client;
        }
        capture.send(toPanel, piece.bytes, time,
                     toPanel ? QByteArrayView(comment) : QByteArrayView());
    }
    // next() ends the loop at the end of the logs and on a failure alike; the error text tells the
    // two apart.
    error = reader.error();
    if (!error.isEmpty())
        return false;
    // Without a record the capture still holds a whole connection, opened and closed at the
    // session's start.
    if (!opened) {
        time = reader.startSeconds() * nanosecondsPerSecond;
        capture.open(time);
    }
    capture.close(time);
    return true;
}
} // namespace

// Exits 0 once the capture is in place, 1 when the capture file cannot be opened or written, and 2
// for a wrong command line or logs that cannot be ordered or read.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvantis-pcap"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANTIS_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the panel link of a session recorded in Corvantis traffic logs as a pcapng "
        "capture that Wireshark and tshark open as one TCP connection."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("The capture file to write."),
                                          QStringLiteral("file.pcapng"));
    const QCommandLineOption addressOption(
        QStringLiteral("panel-address"), QStringLiteral("The panel's IPv4 address in the capture."),
        QStringLiteral("address"), QStringLiteral("192.0.2.1"));
    const QCommandLineOption portOption(QStringLiteral("panel-port"),
                                        QStringLiteral("The panel's port in the capture."),
                                        QStringLiteral("port"), QStringLiteral("10001"));
    parser.addOptions({outputOption, addressOption, portOption});
    parser.addPositionalArgument(QStringLiteral("log.csv"),
                                 QStringLiteral("The traffic log; the files of a rotated session "
                                                "in any order: they are put in the order of the "
                                                "session's clock."),
                                 QStringLiteral("log.csv [more.csv...]"));
    // A wrong command line exits 2, apart from what the tools' other failures exit with.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << Qt::endl;
        return 2;
    }
    // parse() merely records these two options. showHelp() and showVersion() end the process, so
    // they come before the check for missing logs.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList logs = parser.positionalArguments();
    bool portOk = false;
    // Held wider than a port so that the range check sees the whole number: narrowed first, 75537
    // would pass as 10001.
    const uint port = parser.value(portOption).toUInt(&portOk);
    quint32 address = 0;
    const bool addressOk = parseAddress(parser.value(addressOption), address);
    if (logs.isEmpty() || !parser.isSet(outputOption)) {
        err << "corvantis-pcap: name the logs and the capture: -o FILE.pcapng LOG.csv..."
            << Qt::endl;
        return 2;
    }
    if (!addressOk || !portOk || port == 0 || port > 65535) {
        err << "corvantis-pcap: the panel's address must be IPv4 and its port 1 to 65535"
            << Qt::endl;
        return 2;
    }

    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed run
    // leaves an earlier capture as it was.
    QSaveFile capture(parser.value(outputOption));
    if (!capture.open(QIODevice::WriteOnly)) {
        err << "corvantis-pcap: " << capture.fileName() << ": " << capture.errorString()
            << Qt::endl;
        return 1;
    }
    const SessionOrder session = OrderSession(logs);
    if (!session.error.isEmpty()) {
        capture.cancelWriting();
        err << "corvantis-pcap: " << session.error << Qt::endl;
        return 2;
    }
    QStringList names;
    for (const QString& log : session.files)
        names << QFileInfo(log).fileName();
    if (names.size() > 1)
        out << "The session's files in the order of its clock: " << names.join(QStringLiteral(", "))
            << Qt::endl;
    // The writer holds a reference to the device, which therefore has to outlive it.
    PanelCapture writer(capture, bridgeEndpoint, {address, quint16(port)});
    writer.begin(("The panel link recorded in " + names.join(QStringLiteral(", "))).toUtf8(),
                 "corvantis-pcap " CORVANTIS_VERSION);

    // The reader gets the largest TCP payload, 65495 bytes, as its piece limit because
    // writeSession() hands each piece to send() as one segment.
    TrafficLogReader reader(session.files, PanelCapture::MaxPayload);
    reader.setWarningHandler(
        [&err](const QString& warning) { err << "corvantis-pcap: " << warning << Qt::endl; });
    QString error;
    if (!writeSession(reader, writer, error)) {
        capture.cancelWriting();
        err << "corvantis-pcap: " << error << Qt::endl;
        return 2;
    }
    // The writer's buffer has to reach the device before commit() puts the file in place. If
    // flush() fails, commit() is not called and the temporary file is discarded.
    if (!writer.flush() || !capture.commit()) {
        err << "corvantis-pcap: " << capture.fileName() << ": " << capture.errorString()
            << Qt::endl;
        return 1;
    }
    out << "Wrote " << writer.frames() << " frames to " << capture.fileName();
    // Warnings are counted here but leave the exit status at 0.
    if (reader.warningCount() > 0)
        out << " (" << reader.warningCount() << " warnings)";
    out << Qt::endl;
    return 0;
}
