/*
 * Parses the arguments once, in the constructor, and reduces them to a single request that the
 * other methods read. Options must be registered before the parse, because the parser rejects
 * names it does not know. The parse itself neither prints nor exits; answer() does the printing
 * and hands back an exit code, so the caller decides when the process ends.
 */
#include "app/CommandLine.h"

#include <cstdio>

namespace {
// Qt's documented application options: those that take a value, then those that do not.
const QStringList QtValueOptions = {
    QStringLiteral("platform"),      QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"), QStringLiteral("plugin"),
    QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
    QStringLiteral("session"),       QStringLiteral("display"),
    QStringLiteral("geometry"),      QStringLiteral("style"),
    QStringLiteral("stylesheet")};
const QStringList QtFlagOptions = {QStringLiteral("reverse"), QStringLiteral("widgetcount")};

const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Display this help and exit."));
const QCommandLineOption HiddenOption(
    QStringLiteral("hidden"),
    QStringLiteral("Start with the window hidden in the notification area (minimized where "
                   "there is none)."));
const QCommandLineOption VersionOption({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Display the version and exit."));

// Adds no line break, so each text must bring its own.
void print(std::FILE* stream, const QString& text)
{
    // The converted bytes are a temporary that lives until fputs returns.
    std::fputs(text.toLocal8Bit().constData(), stream);
}

void acceptQtOption(QCommandLineParser& parser, const QString& name, const QString& valueName)
{
    // A non-empty value name makes the option take a value: in "-style fusion" the second word
    // belongs to the option. With an empty name it is a plain flag.
    QCommandLineOption option(name, QString(), valueName);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
}
} // namespace

CommandLine::CommandLine(const QStringList& arguments)
{
    m_parser.setApplicationDescription(
        QStringLiteral("Bridges TCP traffic between local clients and the network interface of an "
                       "alarm panel."));
    // Qt's options are single words behind one dash; "-h" and "-v" are words too.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(HelpOption);
    m_parser.addOption(VersionOption);
    m_parser.addOption(HiddenOption);
    for (const QString& name : QtValueOptions)
        acceptQtOption(m_parser, name, QStringLiteral("value"));
    for (const QString& name : QtFlagOptions)
        acceptQtOption(m_parser, name, QString());

    // The order sets the precedence: a failed parse beats everything, and "-h -v" shows the help
    // only.
    if (!m_parser.parse(arguments))
        m_request = Request::Invalid;
    else if (m_parser.isSet(HelpOption))
        m_request = Request::ShowHelp;
    else if (m_parser.isSet(VersionOption))
        m_request = Request::ShowVersion;
}

bool CommandLine::startsHidden() const
{
    // The request is checked too, so "--hidden --help" returns false.
    return m_request == Request::Run && m_parser.isSet(HiddenOption);
}

int CommandLine::answer() const
{
    switch (m_request) {
    case Request::ShowHelp:
        print(stdout, m_parser.helpText());
        return 0;
    case Request::ShowVersion:
        print(stdout, QStringLiteral("Corvantis %1\n").arg(QStringLiteral(CORVANTIS_VERSION)));
        return 0;
    case Request::Invalid:
        // The error text has no line break of its own; the two added here set it apart from the
        // usage.
        print(stderr, m_parser.errorText() + QStringLiteral("\n\n") + m_parser.helpText());
        // Differs from the 0 of the other requests, so a calling script can tell a rejected
        // command line.
        return 2;
    case Request::Run:
        break;
    }
    return 0;
}
