// The window for a keyboard user and a screen reader: every action has a key, Tab reaches
// every control, and each control tells its name in the current language.

#include "app/SharedTables.h"
#include "support/FakeOpener.h"
#include "support/FormFixture.h"
#include "support/ProgramRun.h"
#include "window/lang/LanguageSel.h"
#include "window/platform/PlainToolTip.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <functional>

namespace {
// An upper limit only: the waits end as soon as their condition holds.
constexpr int WaitMilliseconds = 5000;

// The least a language file needs to be listed in the dialog: the name to show, as UTF-8, and the
// number of its language.
QByteArray langId(const QByteArray& name, int icon)
{
    return "[LangId]\nLanguage=" + name + "\nLangIcon=" + QByteArray::number(icon) + "\n";
}

// Shortcuts and focus work only in the active window, so showing alone is not enough. Returns
// false if activation does not come in time, which callers have to check.
bool showActive(TForm1& form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    return QTest::qWaitForWindowActive(&form);
}

// Types keys into whatever has the focus, as the keyboard does.
void typeKeys(const QKeySequence& keys)
{
    // Looked up on every call, so keys follow the focus wherever the previous ones moved it, even
    // into a dialog.
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    QTest::keySequence(focused, keys);
}

// An object without an accessible interface gives an empty text, so the comparison in the test
// fails instead of crashing.
QString accessibleText(QObject* object, QAccessible::Text text)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(text) : QString();
}

QAccessible::Role accessibleRole(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->role() : QAccessible::NoRole;
}

// Runs action on the modal window a key opens, once it shows. A key only starts the button's
// press, so the window opens later, in an event loop of its own: this waits without blocking.
// The wait ends with the window it belongs to.
void whenModalShows(QWidget& window, const std::function<void(QWidget&)>& action)
{
    // The window owns the timer, so a window that never opens a modal one still ends the polling
    // when it is destroyed.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal window that is not yet active has no keyboard focus, and action may type keys.
        if (!modal || !modal->isActiveWindow())
            return;
        // Stopped before action runs: typing or waiting in there can process events, and another
        // tick would start action a second time.
        poll->stop();
        // The timer is inside its own signal here, so it can only be deleted later.
        poll->deleteLater();
        action(*modal);
        // A dialog left open would keep its event loop, and with it the test, from ever returning.
        // One that action has already closed is left alone.
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible())
            dialog->reject();
    });
    poll->start(20);
}
} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void shortcutPressesItsButton_data();
    void shortcutPressesItsButton();
    void controlQEndsProgram();
    void tabReachesEveryControlAfterTheFields();
    void spaceOnFocusedToolButtonPressesIt();
    void toolTipShowsShortcutAfterHint();
    void controlsTellNameAndDescriptionInCurrentLanguage();
    void containersTellTheirRoles();
    void languageDialogMovesFromCurrentLanguage();
};

// Each row pairs a key with the object name of its button, by which the test finds it in the form.
void KeyboardTest::shortcutPressesItsButton_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("button");

    QTest::newRow("Ctrl+B bridge") << QKeySequence(Qt::CTRL | Qt::Key_B) << "Conecta";
    QTest::newRow("Ctrl+R recording") << QKeySequence(Qt::CTRL | Qt::Key_R) << "Log";
    QTest::newRow("Ctrl+H hide") << QKeySequence(Qt::CTRL | Qt::Key_H) << "BHide";
    QTest::newRow("F1 help") << QKeySequence(Qt::Key_F1) << "Ayuda";
    QTest::newRow("Ctrl+Shift+L language")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L) << "BTLanguage";
    QTest::newRow("Ctrl+L traffic pane") << QKeySequence(Qt::CTRL | Qt::Key_L) << "VentanaLog";
    QTest::newRow("Ctrl+Shift+K clear the pane")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K) << "ClearLog";
}

// From any field: the keys work while typing an address.
void KeyboardTest::shortcutPressesItsButton()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, button);

    FakeOpener opener(0);
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));
    form.EDTCPDir->setFocus();
    QTRY_VERIFY(form.EDTCPDir->hasFocus());
    auto* pressed = form.findChild<QAbstractButton*>(button);
    QVERIFY(pressed);
    // Counts the button's signal and not what it brings about, so one test serves buttons with
    // quite different effects.
    QSignalSpy clicked(pressed, &QAbstractButton::clicked);

    // The action is empty because only the closing is wanted: whenModalShows() itself rejects a
    // dialog the key opens. For a key that opens none, the timer ends with the form.
    whenModalShows(form, [](QWidget&) {});
    typeKeys(keys);

    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, WaitMilliseconds);
    // The shortcut must take the key before the field does, so nothing may have been typed.
    QCOMPARE(form.EDTCPDir->currentText(), QString());
}

void KeyboardTest::controlQEndsProgram()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));

    const int exitCode =
        runUntilProgramEnds([] { typeKeys(QKeySequence(Qt::CTRL | Qt::Key_Q)); }, WaitMilliseconds);

    QCOMPARE(exitCode, 0);
    QVERIFY(!form.isVisible());
}

// Typing starts in the first field, as before; the tool bar follows the fields.
void KeyboardTest::tabReachesEveryControlAfterTheFields()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));
    // The focus arrives with the activation of the window, possibly a little later, so it is
    // waited for.
    QTRY_COMPARE(QApplication::focusWidget(), form.ServerPortTCP);

    QStringList reached;
    // The name is noted before each Tab, so the list begins with the first field. The tenth press
    // leaves the tenth control and must come back to the first, which closes the circle.
    for (int press = 0; press < 10; ++press) {
        reached << QApplication::focusWidget()->objectName();
        typeKeys(QKeySequence(Qt::Key_Tab));
    }

    QCOMPARE(reached,
             (QStringList{"ServerPortTCP", "EDTCPDir", "RemotePort", "ClearLog", "VentanaLog",
                          "Conecta", "Log", "BHide", "Ayuda", "BTLanguage"}));
    QCOMPARE(QApplication::focusWidget(), form.ServerPortTCP);
}

void KeyboardTest::spaceOnFocusedToolButtonPressesIt()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));
    form.Log->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(form.Log->hasFocus());
    QSignalSpy clicked(form.Log, &QAbstractButton::clicked);

    typeKeys(QKeySequence(Qt::Key_Space));

    // Checked without waiting: unlike a shortcut, Space sends its press and release within the
    // call above, and the release makes the click.
    QCOMPARE(clicked.count(), 1);
}

void KeyboardTest::toolTipShowsShortcutAfterHint()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangSpanish.ini", "[Form1]\nAyuda.Hint=Ayuda\n");
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));

    // Sends the request for a tooltip directly, so the test needs neither the pointer nor the
    // delay before a hint appears.
    QHelpEvent request(QEvent::ToolTip, QPoint(5, 5), form.Ayuda->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.Ayuda, &request);

    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Ayuda (F1)"));
    // The stored hint stays as the language file gives it. The key is added only to what is shown.
    QCOMPARE(form.Ayuda->toolTip(), QStringLiteral("Ayuda"));
    // The file above has no hint for this button, so it keeps its built-in one. The key goes after
    // the whole hint, even where that already ends in brackets.
    QCOMPARE(ToolTipAsShown(form.Conecta),
             QStringLiteral("Bridge Data Connection (Open/Close) (Ctrl+B)"));
    QToolTip::hideText();
}

void KeyboardTest::controlsTellNameAndDescriptionInCurrentLanguage()
{
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=2\n");
    fixture.writeFile("CorvantisLangDeutsche.ini",
                      "[Form1]\nConecta.Hint=Brücke\nServerSide.Caption=Lokaler Server\n"
                      "ServerPortLabel.Caption=Port:\nGroupBox1.Caption=Zentrale\n"
                      "RemoteIPLabel.Caption=IP-Adresse:\nImage1.Hint=Klient\n");
    TForm1& form = fixture.create();

    // The name is the bare hint, and the key appears only in the description, so a screen reader
    // can tell the two apart.
    QCOMPARE(accessibleText(form.Conecta, QAccessible::Name), QStringLiteral("Brücke"));
    QCOMPARE(accessibleText(form.Conecta, QAccessible::Description),
             QStringLiteral("Brücke (Ctrl+B)"));
    // The German file has no hint for this button, so its built-in text serves as its name.
    QCOMPARE(accessibleText(form.Ayuda, QAccessible::Name), QStringLiteral("Help"));
    // A field has no caption of its own: its name comes from the label beside it and its
    // description from the title of the group around it.
    QCOMPARE(accessibleText(form.ServerPortTCP, QAccessible::Name), QStringLiteral("Port:"));
    QCOMPARE(accessibleText(form.ServerPortTCP, QAccessible::Description),
             QStringLiteral("Lokaler Server"));
    QCOMPARE(accessibleText(form.EDTCPDir, QAccessible::Name), QStringLiteral("IP-Adresse:"));
    QCOMPARE(accessibleText(form.EDTCPDir, QAccessible::Description), QStringLiteral("Zentrale"));
    // The file has no caption for this field's label, so the text here is the built-in one.
    QCOMPARE(accessibleText(form.RemotePort, QAccessible::Name), QStringLiteral("Port:"));
    QCOMPARE(accessibleText(form.ProgressBar1, QAccessible::Name), QStringLiteral("Klient"));
    QCOMPARE(form.RemoteIPLabel->buddy(), form.EDTCPDir);
    QCOMPARE(form.ServerPortLabel->buddy(), form.ServerPortTCP);
    QCOMPARE(form.RemotePortLabel->buddy(), form.RemotePort);

    fixture.writeFile("CorvantisLangEnglish.ini", "[Form1]\nConecta.Hint=Bridge\n");
    // Changing the number alone changes no text; ApplyLanguageTexts() does that. The names must
    // follow on the same window, without creating it again.
    CurrentLanguage = 1;
    form.ApplyLanguageTexts();
    QCOMPARE(accessibleText(form.Conecta, QAccessible::Name), QStringLiteral("Bridge"));
}

void KeyboardTest::containersTellTheirRoles()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    QCOMPARE(accessibleRole(&form), QAccessible::Window);
    QCOMPARE(accessibleText(&form, QAccessible::Name), form.windowTitle());
    QCOMPARE(accessibleRole(form.ToolBar1), QAccessible::ToolBar);
    QCOMPARE(accessibleRole(form.SB), QAccessible::StatusBar);
    QCOMPARE(accessibleRole(form.Conecta), QAccessible::Button);
    QCOMPARE(accessibleRole(form.ServerPortTCP), QAccessible::EditableText);
}

// Down moves from the current language to the next, and Return applies it.
void KeyboardTest::languageDialogMovesFromCurrentLanguage()
{
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=1\n");
    fixture.writeFile("CorvantisLangSpanish.ini", langId("Español", 0));
    fixture.writeFile("CorvantisLangEnglish.ini", langId("English", 1));
    fixture.writeFile("CorvantisLangDeutsche.ini", langId("Deutsch", 2));
    TForm1& form = fixture.create();
    QVERIFY(showActive(form));

    QString buttonName;
    // No index of a combo box is below -1, its value for no selection, so -2 can only mean that
    // the action has not run.
    int selectedAtFirst = -2;
    whenModalShows(form, [&](QWidget& modal) {
        // Any other modal window leaves the value at -2, and the wait below then fails.
        auto* dialog = qobject_cast<TFrmLanguageSel*>(&modal);
        if (!dialog)
            return;
        buttonName = accessibleText(dialog->Button1, QAccessible::Name);
        // Read before the keys are typed, as Down changes it.
        selectedAtFirst = dialog->ComboLanguage->currentIndex();
        // No focus is set here on purpose: the keys must work from where the dialog puts the focus
        // when it opens.
        typeKeys(QKeySequence(Qt::Key_Down));
        typeKeys(QKeySequence(Qt::Key_Return));
    });
    typeKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    QTRY_VERIFY(selectedAtFirst != -2);
    // The choice takes effect around the closing of the dialog, so its end is waited for before
    // the result is checked.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    QCOMPARE(selectedAtFirst, 1);
    QCOMPARE(buttonName, QStringLiteral("Apply the selected language"));
    // Down went from index 1 to 2, and the entry there carries language 2.
    QTRY_COMPARE(CurrentLanguage, 2);
    QCOMPARE(form.BTLanguage->ImageIndex(), FirstFlagPicture + 2);
}

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
