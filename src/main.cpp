#include "app/CommandLine.h"
#include "platform/AppPaths.h"
#include "platform/DisplayCheck.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "window/app/Bridge.h"
#include "window/platform/Application.h"

#include <cstdlib>
#include <exception>
#include <memory>

namespace {
QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Qt ends the process with exit() when the connection to the X server or the Wayland compositor
// breaks, past the window's own shutdown: what the user changed is written on the way out. The
// window is still there then, as exit() unwinds nothing.
void writeSettingsOnDisplayLoss()
{
    if (Form1)
        Form1->WriteSettingsWithoutDisplay();
}
} // namespace

int main(int argc, char** argv)
{
    // Help and version need no display, so they are answered before the window system is.
    const CommandLine commandLine(argumentList(argc, argv));
    if (commandLine.request() != CommandLine::Request::Run) {
        const QCoreApplication console(argc, argv);
        return commandLine.answer();
    }

    auto displayCheck = std::make_unique<ExitCleanlyWithoutDisplay>();
    TApplication application(argc, argv);
    displayCheck.reset();
    QuitOnTerminationSignals(&application);
    SingleInstance instance(AppPaths::SettingsFile());
    if (!instance.claim())
        return 0;
    try {
        auto window = std::make_unique<TForm1>();
        Form1 = window.get();
        std::atexit(writeSettingsOnDisplayLoss);
        QObject::connect(&instance, &SingleInstance::activationRequested, Form1,
                         &TForm1::OpenCorvantis1Click);
        Form1->FormCreate();
        if (commandLine.startsHidden())
            Form1->startHidden();
        else
            Form1->show();
        application.exec();
        // A signal can no longer end the event loop, so from here it ends the process.
        RestoreDefaultTerminationSignals();
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        TApplication::ShowException(QString());
    }
    Form1 = nullptr;
    return 0;
}
