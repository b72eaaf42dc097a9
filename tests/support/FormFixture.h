#pragma once

#include "window/app/Bridge.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A main window living in a temporary folder that stands for the executable's own: its
// settings, language files and logs go there, and error boxes are recorded, not shown.
class FormFixture {
public:
    FormFixture();
    ~FormFixture();

    QString path(const QString& name) const;
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;
    // A language file whose status and message texts name their own slot ("L0", "R3", "M2").
    void writeMarkedLanguageFile(int language) const;

    // Constructs the window and runs its creation handler, as the entry routine does.
    TForm1& create();
    // Destroys the window, which runs its destruction handler.
    void destroy();
    TForm1& form() { return *m_form; }

    // The texts of the error boxes shown, and what each showed below its text (or nothing).
    QStringList errors;
    QStringList errorDetails;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TForm1> m_form;
};

// The relay runs apart from the window: the panel link counts as up for a test once the window
// has been told of it too.
bool panelLinkShown(const TForm1& form);

// Opens the window's bridge, on a free local port, to panel on 127.0.0.1 by its edits and its
// button; returns the panel's side of the link, or null when none came.
QTcpSocket* openBridgeTo(TForm1& form, QTcpServer& panel);
