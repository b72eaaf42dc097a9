/*
 * Gives each test a window with fresh surroundings. The text tables, the error handler, the
 * executable's name and Form1 are shared by the whole process, so the constructor sets the first
 * three before create() builds a window, and the destructor undoes handler and name only once the
 * window is gone. Two fixtures alive at once would overwrite each other's state.
 */
#include "support/FormFixture.h"

#include "window/platform/ProgressBar.h"

#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "support/TestData.h"
#include "window/platform/MessageBox.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
void resetSharedState()
{
    // Texts loaded by an earlier test in the same process would otherwise still be there for the
    // next one.
    for (auto* table : {&LanguageFileNames, &LanguageStems, &LanguageDisplayNames})
        table->fill(QString());
    LanguageIconIndexes.fill(0);
    LocalStatusTexts.fill(QString());
    RemoteStatusTexts.fill(QString());
    MessageBoxTexts.fill(QString());
    LogFailureText = DefaultLogFailureText;
    ListenFailureText = DefaultListenFailureText;
    SettingsWriteFailureText = DefaultSettingsWriteFailureText;
    UnusableListenAddressText = DefaultUnusableListenAddressText;
    StartEndpointText = DefaultStartEndpointText;
    CurrentLanguage = 0;
    HelpManualFile.clear();
}
} // namespace

FormFixture::FormFixture()
{
    resetSharedState();
    AppPaths::SetExeNameForTesting(m_dir.path() + QStringLiteral("/corvantis"));
    SetErrorMessageHandler([this](QWidget*, const QString& text) {
        // The first blank line parts text from detail: "Failed\n\nDisk full" splits at 6 into
        // "Failed" and "Disk full". Without one, left(-1) keeps the whole text and the detail is
        // empty, so both lists stay the same length.
        const qsizetype blankLine = text.indexOf(QStringLiteral("\n\n"));
        errors << text.left(blankLine);
        errorDetails << (blankLine < 0 ? QString() : text.mid(blankLine + 2));
    });
}

FormFixture::~FormFixture()
{
    // The window goes first, while its folder and the recording handler are still in place for its
    // destruction handler.
    destroy();
    SetErrorMessageHandler({});
    AppPaths::SetExeNameForTesting(QString());
}

QString FormFixture::path(const QString& name) const
{
    return m_dir.filePath(name);
}

void FormFixture::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(path(name));
    // A short write counts as a failure and ends the test program.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QByteArray FormFixture::readFile(const QString& name) const
{
    QFile file(path(name));
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FormFixture::writeMarkedLanguageFile(int language) const
{
    QByteArray content = "[Panels]\n";
    for (int i = 0; i < 4; ++i)
        content +=
            QByteArray("PanelItem1_") + QByteArray::number(i) + "=L" + QByteArray::number(i) + "\n";
    for (int i = 0; i < 7; ++i)
        content +=
            QByteArray("PanelItem4_") + QByteArray::number(i) + "=R" + QByteArray::number(i) + "\n";
    content += "[MessageBox]\n";
    for (int i = 0; i < 5; ++i)
        content += QByteArray("Msg") + QByteArray::number(i) + "=M" + QByteArray::number(i) + "\n";
    // The language indexes LanguageStemNames unchecked, so it must be a valid one.
    writeFile(QStringLiteral("CorvantisLang%1.ini").arg(QLatin1String(LanguageStemNames[language])),
              content);
}

TForm1& FormFixture::create()
{
    m_form = std::make_unique<TForm1>();
    // Set before FormCreate(), so that code it runs can already reach the window through Form1.
    Form1 = m_form.get();
    m_form->FormCreate();
    return *m_form;
}

void FormFixture::destroy()
{
    // Form1 still points to the window while it is being destroyed and is cleared only afterwards.
    m_form.reset();
    Form1 = nullptr;
}

bool panelLinkShown(const TForm1& form)
{
    // isVisibleTo() asks whether the bar would show if the window did, so the window itself need
    // not be on screen.
    return form.session().panelLinkUp() && form.ProgressBar2->isVisibleTo(&form);
}

QTcpSocket* openBridgeTo(TForm1& form, QTcpServer& panel)
{
    // The edits are filled in before the click that opens the bridge, and panel must already be
    // listening for its port to be known.
    form.ServerPortTCP->setText(QString::number(closedPort()));
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.serverPort()));
    form.Conecta->click();
    if (!panel.waitForNewConnection(5000))
        return nullptr;
    // The socket belongs to panel, so it must not be used after panel is destroyed.
    return panel.nextPendingConnection();
}
