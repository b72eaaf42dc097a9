#pragma once

#include <QCommandLineParser>
#include <QStringList>

// The program's command line, all in one place. Only the options declared here mean anything
// to the program; every other argument is ignored, as it always was. Qt's own options
// (-platform, -style, -session, …) are accepted and left to Qt, since a session manager
// restarts the program with -session and must not be turned away.
class CommandLine {
public:
    enum class Request { Run, ShowHelp, ShowVersion, Invalid };

    explicit CommandLine(const QStringList& arguments);

    Request request() const { return m_request; }
    // Whether the window is to start out of sight (--hidden).
    bool startsHidden() const;
    // Prints what a request other than Run asks for (help and version on standard output, the
    // error and the usage on standard error) and returns the process's exit code. Needs an
    // application object, which names the program in the usage line.
    int answer() const;

private:
    QCommandLineParser m_parser;
    Request m_request = Request::Run;
};
