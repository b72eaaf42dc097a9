// panel-sim: stands in for the alarm panel's network interface. It accepts connections,
// prints every block it receives in hexadecimal, and can echo them or send a block to every
// connection at a fixed interval; or it plays the panel of a session recorded in traffic logs.
//
//   panel-sim [--listen ADDRESS] [--port N] [--echo] [--every MS --block HEX-or-size]
//   panel-sim [--listen ADDRESS] [--port N] --replay LOG.csv [MORE.csv...] [--strict]

#include "LogReplay.h"
#include "support/PanelServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// A decimal number is a size: that many bytes counting 0, 1, ... 255, 0, ... Anything else
// is hexadecimal digits, blanks allowed ("02 41 03").
QByteArray parseBlock(const QString& text, bool& ok)
{
    // A decimal reading is tried first: "10" is ten bytes, not the byte 10, while "0A" and "02 41
    // 03" fail as numbers and are read as hexadecimal. So does a number too large for int:
    // "9999999999" gives five bytes of 99.
    bool isSize = false;
    const int size = text.toInt(&isSize);
    if (isSize) {
        ok = size > 0;
        // A negative size is refused through ok, but the array is still built, so its length is
        // held at 0 or more.
        QByteArray block(qMax(size, 0), '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i % 256);
        return block;
    }
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    // fromHex skips characters it does not know, so the text is checked here: whole pairs only, at
    // least one. "2 41" leaves three digits and is refused.
    static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    ok = hexDigits.match(digits).hasMatch();
    return QByteArray::fromHex(digits.toLatin1());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("panel-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stands in for the alarm panel's network interface: accepts connections and prints "
        "what they send in hexadecimal."));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port to listen on; 0 lets the system choose."),
        QStringLiteral("port"), QStringLiteral("10001"));
    const QCommandLineOption echoOption(QStringLiteral("echo"),
                                        QStringLiteral("Send every received byte back."));
    const QCommandLineOption everyOption(
        QStringLiteral("every"), QStringLiteral("Send the block to every connection each MS ms."),
        QStringLiteral("ms"));
    const QCommandLineOption blockOption(
        QStringLiteral("block"),
        QStringLiteral("The block: a size in bytes, or hexadecimal bytes such as \"02 41 03\"."),
        QStringLiteral("hex-or-size"), QStringLiteral("16"));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play the panel of the session recorded in the traffic log; the files "
                       "of a rotated session follow as arguments, in any order: they are "
                       "played in the order of the session's clock. Exits 0 when the "
                       "link said exactly what the log holds, 1 when not, 2 when the log "
                       "cannot be read."),
        QStringLiteral("log.csv"));
    const QCommandLineOption strictOption(
        QStringLiteral("strict"), QStringLiteral("With --replay: end the link at the first "
                                                 "difference instead of answering as recorded."));
    parser.addOptions({listenOption, portOption, echoOption, everyOption, blockOption, replayOption,
                       strictOption});
    parser.addPositionalArgument(QStringLiteral("more.csv"),
                                 QStringLiteral("With --replay: the later files of the session."),
                                 QStringLiteral("[more.csv...]"));
    // A wrong command line exits 2, apart from what the tools' other failures exit with.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const QHostAddress address(parser.value(listenOption));
    if (!portOk || port > 65535 || address.isNull()) {
        err << "Invalid address or port" << Qt::endl;
        return 2;
    }
    std::chrono::milliseconds interval{0};
    QByteArray block;
    if (parser.isSet(everyOption)) {
        bool intervalOk = false;
        interval = std::chrono::milliseconds(parser.value(everyOption).toInt(&intervalOk));
        bool blockOk = false;
        block = parseBlock(parser.value(blockOption), blockOk);
        if (!intervalOk || interval.count() <= 0 || !blockOk) {
            err << "Invalid --every or --block" << Qt::endl;
            return 2;
        }
    }

    const bool replaying = parser.isSet(replayOption);
    if ((!replaying && (parser.isSet(strictOption) || !parser.positionalArguments().isEmpty())) ||
        (replaying && (parser.isSet(echoOption) || parser.isSet(everyOption)))) {
        err << "--strict and more logs go with --replay, which goes with neither --echo nor "
               "--every"
            << Qt::endl;
        return 2;
    }

    PanelServer panel;
    panel.setRecording(false);
    panel.setEcho(parser.isSet(echoOption));
    std::unique_ptr<LogReplay> replay;
    if (replaying) {
        const SessionOrder session =
            OrderSession(QStringList{parser.value(replayOption)} + parser.positionalArguments());
        if (!session.error.isEmpty()) {
            err << "panel-sim: " << session.error << Qt::endl;
            return 2;
        }
        if (session.files.size() > 1) {
            QStringList names;
            for (const QString& file : session.files)
                names << QFileInfo(file).fileName();
            out << "The session's files in the order of its clock: "
                << names.join(QStringLiteral(", ")) << Qt::endl;
        }
        replay =
            std::make_unique<LogReplay>(panel, session.files, parser.isSet(strictOption), out, err);
        QString error;
        if (!replay->check(error)) {
            err << "panel-sim: " << error << Qt::endl;
            return 2;
        }
        QObject::connect(replay.get(), &LogReplay::finished, &app, &QCoreApplication::exit);
    }
    if (!panel.listen(address, quint16(port))) {
        err << "Cannot listen on " << address.toString() << ':' << port << ": "
            << panel.errorString() << Qt::endl;
        return 1;
    }
    out << "Listening on " << address.toString() << ':' << panel.port() << Qt::endl;

    QObject::connect(&panel, &PanelServer::accepted,
                     [&out](int connection) { out << connection << " connected" << Qt::endl; });
    if (!replaying)
        QObject::connect(&panel, &PanelServer::bytesReceived,
                         [&out](int connection, const QByteArray& bytes) {
                             out << connection << " RX " << bytes.size() << ": "
                                 << bytes.toHex(' ').toUpper() << Qt::endl;
                         });
    QObject::connect(&panel, &PanelServer::closed,
                     [&out](int connection) { out << connection << " closed" << Qt::endl; });

    if (interval.count() > 0)
        panel.sendEvery(interval, block);
    return app.exec();
}
