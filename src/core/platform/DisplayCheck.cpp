/*
 * Swaps Qt's message handler for one that stores messages in a shared list while the guard object
 * lives. A fatal message ends the process with exit code 1; otherwise the destructor restores the
 * earlier handler and replays the list in order.
 */
#include "platform/DisplayCheck.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct HeldMessage {
    QtMsgType type;
    // The context strings are kept as bare pointers, so they must stay valid until the replay.
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> heldMessages;
QtMessageHandler previousHandler = nullptr;

void exitWithoutDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray shown =
        display.isEmpty() ? QByteArray("DISPLAY is not set") : "DISPLAY is \"" + display + '"';
    std::fprintf(stderr,
                 "corvantis: cannot open a display (%s); Corvantis is a desktop program and "
                 "needs one.\n",
                 shown.constData());
    std::fflush(stderr);
    // Qt is half set up here: leave at once rather than run destructors over it.
    std::_Exit(1);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Qt aborts once the handler returns from a fatal message, so this call must not return.
    if (type == QtFatalMsg)
        exitWithoutDisplay();
    const std::lock_guard lock(heldMutex);
    heldMessages.push_back(
        {type, context.file, context.line, context.function, context.category, text});
}
} // namespace

ExitCleanlyWithoutDisplay::ExitCleanlyWithoutDisplay()
{
    previousHandler = qInstallMessageHandler(holdMessage);
}

ExitCleanlyWithoutDisplay::~ExitCleanlyWithoutDisplay()
{
    // Restored before the replay: holdMessage would otherwise receive the replayed messages and
    // lock heldMutex again on the same thread.
    qInstallMessageHandler(previousHandler);
    const std::lock_guard lock(heldMutex);
    for (const HeldMessage& message : heldMessages) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
}
