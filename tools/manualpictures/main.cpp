// manualpictures: draws the pictures of one manual from the real window, in its language.
//
//   manualpictures <language files folder> <language stem> <output folder>
//
// Runs at build time, without a display (QT_QPA_PLATFORM=offscreen). The main window and the
// language dialog are built as the program builds them, in a temporary folder that holds the
// language files and a settings file naming the language. For the open window the bridge
// really opens, to a scripted panel, and a real client exchanges a few blocks with it, so that
// the status bar, the activity indicators and the traffic pane show what they show in use.
// Writes window-closed.png, window-open.png and language-dialog.png, each with a plain frame
// and its title bar drawn around it.

#include "app/FixedValues.h"
#include "platform/AppPaths.h"
#include "support/PanelServer.h"
#include "window/app/Bridge.h"
#include "window/lang/LanguageSel.h"
#include "window/platform/Application.h"
#include "window/platform/MessageBox.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"
#include "window/platform/WindowFrame.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
// Drawn at twice the screen's pixels, so that the pictures stay sharp in print; the PNG files
// carry that resolution, from which the manual's generator takes their printed size.
constexpr qreal PictureScale = 2.0;
constexpr double ScreenDotsPerInch = 96.0;
constexpr int TitleBarHeight = 24;
constexpr int FrameWidth = 1;
const QColor FrameColour(0x3B, 0x41, 0x4D);
const QColor TitleColour(Qt::white);
// A generous bound: the steps take milliseconds, but a build may share a loaded machine.
constexpr int StepTimeoutMs = 20000;

// What a client and an alarm panel might say: a command framed by ESC STX ... ETX and the
// panel's acknowledgement followed by its answer.
const QByteArray ClientCommands[] = {QByteArray::fromHex("1b0241303103"),
                                     QByteArray::fromHex("1b025331303003")};
const QByteArray PanelAnswers[] = {QByteArray::fromHex("06"),
                                   QByteArray::fromHex("061b02533130300130303003")};

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "manualpictures: %s\n", qPrintable(what));
    std::exit(1);
}

// Runs the event loop, asleep between events, until done() holds.
void waitFor(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || waited.elapsed() > StepTimeoutMs)
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
    if (!done())
        fail(QStringLiteral("timed out waiting for %1").arg(QLatin1String(what)));
}

void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The status bar and the pane draw what they were told once per frame or draw tick.
void letDrawsCatchUp()
{
    runEventsFor(2 * TrafficMonitor::DrawIntervalMs);
}

// The widget's pixels inside a plain frame with its title bar, as a window manager draws one.
void savePicture(QWidget& window, const QString& path)
{
    const QPixmap client = window.grab();
    const QSize clientSize = client.deviceIndependentSize().toSize();
    const QSize outer(clientSize.width() + 2 * FrameWidth,
                      clientSize.height() + TitleBarHeight + FrameWidth);
    QImage image(outer * PictureScale, QImage::Format_RGB32);
    image.setDevicePixelRatio(PictureScale);
    image.fill(FrameColour);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = window.font();
        font.setBold(true);
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(TitleColour);
        painter.drawText(QRect(8, 0, outer.width() - 16, TitleBarHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
        painter.drawPixmap(QRect(QPoint(FrameWidth, TitleBarHeight), clientSize), client);
    }
    const int dotsPerMetre = qRound(ScreenDotsPerInch * PictureScale / 0.0254);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    if (!image.save(path, "PNG"))
        fail(QStringLiteral("cannot write %1").arg(path));
}

int languageIndex(const QString& stem)
{
    const auto* found = std::find_if(LanguageStemNames.begin(), LanguageStemNames.end(),
                                     [&stem](const char* name) { return stem == name; });
    if (found == LanguageStemNames.end())
        fail(QStringLiteral("no language %1").arg(stem));
    return int(found - LanguageStemNames.begin());
}

// The folder that stands for the executable's own: the language files and a settings file
// that makes the window start in the language.
void prepareFolder(const QTemporaryDir& folder, const QString& languageFiles, int language)
{
    for (const QString& name :
         QDir(languageFiles).entryList({QStringLiteral("CorvantisLang*.ini")}, QDir::Files)) {
        if (!QFile::copy(QDir(languageFiles).filePath(name), folder.filePath(name)))
            fail(QStringLiteral("cannot copy %1").arg(name));
    }
    QFile settings(folder.filePath(QStringLiteral("corvantis.INI")));
    const QByteArray content =
        "[Form1]\r\nCurrentLanguage=" + QByteArray::number(language) + "\r\n";
    if (!settings.open(QIODevice::WriteOnly) || settings.write(content) != content.size())
        fail(QStringLiteral("cannot write %1").arg(settings.fileName()));
    AppPaths::SetExeNameForTesting(folder.filePath(QStringLiteral("corvantis")));
}

// A port of this computer that nobody listens on just now.
quint16 freeLocalPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free local port: %1").arg(probe.errorString()));
    return probe.serverPort();
}

// The panel answers each command of the client with the answer of the same turn.
class ScriptedPanel {
public:
    ScriptedPanel()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            fail(QStringLiteral("the panel cannot listen: %1").arg(m_server.errorString()));
        QObject::connect(&m_server, &PanelServer::bytesReceived,
                         [this](int connection, const QByteArray&) { answer(connection); });
    }
    quint16 port() const { return m_server.port(); }

private:
    void answer(int connection)
    {
        if (m_answered == std::size(PanelAnswers))
            return;
        QByteArray expected;
        for (std::size_t turn = 0; turn <= m_answered; ++turn)
            expected += ClientCommands[turn];
        if (m_server.received(connection) == expected)
            m_server.sendTo(connection, PanelAnswers[m_answered++]);
    }

    PanelServer m_server;
    std::size_t m_answered = 0;
};

// The bridge button shows the open bridge exactly while the bridge is open.
bool bridgeShownOpen(const TForm1& form)
{
    return form.Conecta->ImageIndex() == BridgeOpenPicture;
}

void openBridge(TForm1& form, const ScriptedPanel& panel, QStringList& errors)
{
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    // Another program may take the free port before the bridge does; then the next one serves.
    for (int attempt = 0; attempt < 5 && !bridgeShownOpen(form); ++attempt) {
        form.ServerPortTCP->setText(QString::number(freeLocalPort()));
        form.Conecta->click();
    }
    if (!bridgeShownOpen(form))
        fail(QStringLiteral("the bridge does not open: %1").arg(errors.join(u' ')));
    errors.clear();
    waitFor([&form] { return form.ProgressBar2->isVisibleTo(&form); }, "the panel link");
}

void exchangeTraffic(TForm1& form, QTcpSocket& client)
{
    client.connectToHost(QHostAddress::LocalHost, form.ServerPortTCP->text().toUShort());
    waitFor([&form] { return !form.SB->panelText(ClientAddressPanel).isEmpty(); },
            "the client's connection");
    for (std::size_t turn = 0; turn < std::size(ClientCommands); ++turn) {
        client.write(ClientCommands[turn]);
        const qsizetype lines = qsizetype(2 * (turn + 1));
        waitFor([&form, lines] { return form.TrafficMemo->lines().size() >= lines; },
                "the traffic lines");
    }
    waitFor([&form] { return !form.SB->panelText(RemoteBlockPanel).isEmpty(); },
            "the panel's block in the status bar");
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(PictureScale));
    // A build has no desktop session: the window gets a runtime folder of its own, and the tray
    // icon's wish to follow a notification area that the offscreen platform cannot have is no
    // news to whoever builds.
    const QTemporaryDir runtimeFolder;
    if (runtimeFolder.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    TApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr,
                     "usage: manualpictures <language files folder> <language stem> <output>\n");
        return 2;
    }
    const QDir output(arguments.at(3));
    if (!output.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("cannot create %1").arg(output.path()));

    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("no temporary folder"));
    prepareFolder(folder, arguments.at(1), languageIndex(arguments.at(2)));
    QStringList errors;
    SetErrorMessageHandler([&errors](QWidget*, const QString& text) { errors << text; });

    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->FormCreate();
    form->show();
    // The window's size is set once more when its frame has settled: every picture comes after.
    runEventsFor(2 * WindowFrame::SettleMilliseconds);
    // The texts the status bar rests on a second after the start.
    form->TTCPServerTimer();
    form->TTCPClientTimer();
    letDrawsCatchUp();
    savePicture(*form, output.filePath(QStringLiteral("window-closed.png")));

    ScriptedPanel panel;
    openBridge(*form, panel, errors);
    QTcpSocket client;
    exchangeTraffic(*form, client);
    form->VentanaLog->click();
    letDrawsCatchUp();
    savePicture(*form, output.filePath(QStringLiteral("window-open.png")));

    {
        TFrmLanguageSel dialog(form.get());
        dialog.show();
        letDrawsCatchUp();
        savePicture(dialog, output.filePath(QStringLiteral("language-dialog.png")));
    }

    client.abort();
    if (!errors.isEmpty())
        fail(QStringLiteral("the window reported: %1").arg(errors.join(u' ')));
    form.reset();
    Form1 = nullptr;
    return 0;
}
