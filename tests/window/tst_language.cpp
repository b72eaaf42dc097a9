// Language texts, the language dialog and the help button on the real window.

#include "app/SharedTables.h"
#include "support/FakeOpener.h"
#include "support/FormFixture.h"
#include "window/lang/LanguageSel.h"
#include "window/platform/MessageBox.h"
#include "window/platform/StatusBar.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

namespace {
// The number is passed as text, so a test can also write an empty or impossible one.
QByteArray langId(const QByteArray& name, const QByteArray& icon)
{
    return "[LangId]\nLanguage=" + name + "\nLangIcon=" + icon + "\n";
}

// Runs action on the language dialog once it is shown modally.
void whenDialogShows(std::function<void(TFrmLanguageSel&)> action)
{
    // The timer fires at the next turn of an event loop, which is the dialog's own. This must
    // therefore be called before the step that opens the dialog, as that step returns only once
    // the dialog is closed.
    QTimer::singleShot(0, [action] {
        auto* dialog = qobject_cast<TFrmLanguageSel*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        action(*dialog);
        // Closes the dialog if action has not, since otherwise the opening call would never
        // return.
        if (dialog->isVisible())
            dialog->reject();
    });
}
} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void missingKeysKeepTextsAndEmptyKeysBlankThem();
    void longCaptionGrowsTowardsItsField();
    void languageChangeAppliesNewFile();
    void undeliveredLineSpeaksTheWindowsLanguage();
    void dialogListsPresentFilesInCatalogueOrder();
    void dialogAppliesTheEntrysLanguageIndex();
    void dialogKeepsButtonForEntriesWithoutLanguage_data();
    void dialogKeepsButtonForEntriesWithoutLanguage();
    void dialogWithoutFilesLeavesLanguage();
    void closingDialogReappliesSameLanguage();
    void dialogHintsNeverPopUp();
    void dialogTitleFitsItsTitleBar_data();
    void dialogTitleFitsItsTitleBar();
    void statusTextsFitTheirPanels();
    void helpOpensManualOfStartLanguage();
    void missingManualReportsFifthMessage();
    void failingOpenerReportsFifthMessage();
    void viewerEndingInFailureIsNoOpeningFailure();
    void noApplicationForTypeReportsFifthMessageAtOnce_data();
    void noApplicationForTypeReportsFifthMessageAtOnce();
    void unansweredQueryStillOpensManual();
    void manualNameUsesSettingsPrefix_data();
    void manualNameUsesSettingsPrefix();
    void languageTextsShowAsPlainText();
};

void LanguageTest::missingKeysKeepTextsAndEmptyKeysBlankThem()
{
    FormFixture fixture;
    // Language 0 is Spanish and is used when there are no settings. The file mixes the three
    // cases: keys with a text, a key with an empty value, and keys left out.
    fixture.writeFile(
        "CorvantisLangSpanish.ini",
        "[Form1]\nConecta.Hint=Abrir/cerrar\nClearLog.Caption=\nGroupBox1.Caption=Remoto\n"
        "[Panels]\nPanelItem1_0=Escuchando\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.Conecta->toolTip(), QStringLiteral("Abrir/cerrar"));
    QCOMPARE(form.ClearLog->text(), QString());
    QCOMPARE(form.GroupBox1->title(), QStringLiteral("Remoto"));
    // A key left out keeps the text the control has. The empty value for ClearLog above is
    // different: it is a text like any other and blanks the button.
    QCOMPARE(form.Log->toolTip(), QStringLiteral("Log recording (Start/Stop)"));
    QCOMPARE(form.ServerPortLabel->text(), QStringLiteral("Server Port:"));
    QCOMPARE(form.ServerPortLabel->geometry(), QRect(32, 24, 70, 16));
    QCOMPARE(LocalStatusTexts[LocalListeningText], QStringLiteral("Escuchando"));
    // The tables for status and message texts behave otherwise than the controls: a key left out
    // gives an empty text there, as no earlier text is kept.
    QCOMPARE(LocalStatusTexts[LocalClosedText], QString());
    QCOMPARE(RemoteStatusTexts[RemoteErrorText], QString());
    QCOMPARE(MessageBoxTexts[ListenFailedMessage], QString());
    QVERIFY(fixture.errors.isEmpty());
}

void LanguageTest::longCaptionGrowsTowardsItsField()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangSpanish.ini",
                      "[Form1]\nServerPortLabel.Caption=Puerto del servidor local:\n");
    TForm1& form = fixture.create();

    const QRect label = form.ServerPortLabel->geometry();
    // The right edge stays where it was designed: left 32 plus width 70 minus 1 is 101, as
    // QRect::right() names the last pixel inside. The label can thus grow only to the left.
    QCOMPARE(label.right(), 101);
    QVERIFY(label.width() > 70);
    // The label either has all the room its text asks for or has reached the left edge of its
    // parent, where it stops growing.
    QVERIFY(label.width() >= form.ServerPortLabel->sizeHint().width() || label.left() == 0);
}

void LanguageTest::languageChangeAppliesNewFile()
{
    FormFixture fixture;
    // The hint for BHide is only in the Spanish file, to show what becomes of it when the language
    // changes.
    fixture.writeFile("CorvantisLangSpanish.ini",
                      "[Form1]\nLog.Hint=Registro\nBHide.Hint=Ocultar\n");
    fixture.writeFile("CorvantisLangDeutsche.ini", langId("Deutsch", "2") +
                                                       "[Form1]\nLog.Hint=Protokoll\n"
                                                       "[MessageBox]\nMsg4=Handbuch fehlt\n");
    TForm1& form = fixture.create();
    CurrentLanguage = 2;
    form.ApplyLanguageTexts();

    QCOMPARE(form.Log->toolTip(), QStringLiteral("Protokoll"));
    // A key missing from the new file keeps the text shown before, here the Spanish one, and does
    // not go back to the built-in English.
    QCOMPARE(form.BHide->toolTip(), QStringLiteral("Ocultar"));
    QCOMPARE(MessageBoxTexts[HelpManualFailedMessage], QStringLiteral("Handbuch fehlt"));
}

// The relay writes the line into the pane's buffer; the language file gives its words.
void LanguageTest::undeliveredLineSpeaksTheWindowsLanguage()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangDeutsche.ini",
                      "[Monitor]\nUndelivered=%1 (%2 Bytes nicht zugestellt)\n");
    TForm1& form = fixture.create();
    const std::shared_ptr<TrafficLines> lines = form.TrafficMemo->lineBuffer();
    // Added under the built-in words, as language 0 has no file in this test.
    lines->addUndelivered(QStringLiteral("127.0.0.3"), 12);

    CurrentLanguage = 2;
    form.ApplyLanguageTexts();
    lines->addUndelivered(QStringLiteral("127.0.0.3"), 12);

    // A line keeps the words it was written with, so a change of language affects later lines
    // only. In the German pattern %1 becomes the address and %2 the 12 bytes.
    QCOMPARE(form.TrafficMemo->lines(), (QStringList{"127.0.0.3 (12 bytes not delivered)",
                                                     "127.0.0.3 (12 Bytes nicht zugestellt)"}));
}

void LanguageTest::dialogListsPresentFilesInCatalogueOrder()
{
    FormFixture fixture;
    // Written in another order than the dialog must list them. Polish has an empty name and is
    // left out; Hungarian repeats the name English and is still listed, so three of the four files
    // give entries.
    fixture.writeFile("CorvantisLangDeutsche.ini", langId("Deutsch", "2"));
    fixture.writeFile("CorvantisLangEnglish.ini", langId("English", "1"));
    fixture.writeFile("CorvantisLangPolski.ini", langId("", "8"));
    fixture.writeFile("CorvantisLangMagyar.ini", langId("English", "12"));
    fixture.create();

    TFrmLanguageSel dialog;
    // Fills the list without showing the dialog, so no event loop is needed.
    dialog.FormShow();
    QCOMPARE(dialog.ComboLanguage->count(), 3);
    QCOMPARE(dialog.ComboLanguage->itemText(0), QStringLiteral("English"));
    QCOMPARE(dialog.ComboLanguage->itemText(1), QStringLiteral("Deutsch"));
    QCOMPARE(dialog.ComboLanguage->itemText(2), QStringLiteral("English"));
    // This table runs parallel to the list and turns a row into the number from its file: row 2
    // stands for 12. Names cannot serve for that, as rows 0 and 2 have the same one.
    QCOMPARE(LanguageIconIndexes[0], 1);
    QCOMPARE(LanguageIconIndexes[1], 2);
    QCOMPARE(LanguageIconIndexes[2], 12);
    // The current language has no file here, so its name is shown as text while no row is
    // selected.
    QCOMPARE(dialog.ComboLanguage->currentText(), QStringLiteral("Español"));
    QCOMPARE(dialog.ComboLanguage->currentIndex(), -1);
    QCOMPARE(dialog.Button1->ImageIndex(), 0);
}

void LanguageTest::dialogAppliesTheEntrysLanguageIndex()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangEnglish.ini", langId("English", "1"));
    // Two entries carry the number 3, so the test shows that this number decides, and not the row
    // or the file's own place in the catalogue.
    fixture.writeFile("CorvantisLangPolski.ini", langId("Polski", "3"));
    fixture.writeFile("CorvantisLangFrancais.ini",
                      langId("Français", "3") + "[Form1]\nHelp=x\nAyuda.Hint=Aide\n");
    TForm1& form = fixture.create();

    // Has to be set up before BTLanguageClick(), which does not return while the dialog is open.
    whenDialogShows([](TFrmLanguageSel& dialog) {
        QCOMPARE(dialog.ComboLanguage->count(), 3);
        dialog.ComboLanguage->setCurrentIndex(2);
        // Choosing a row changes the picture on the button at once, before anything is applied.
        QCOMPARE(dialog.Button1->ImageIndex(), 3);
        dialog.Button1->click();
    });
    form.BTLanguageClick();

    QCOMPARE(CurrentLanguage, 3);
    // The flags follow one another in the picture list: language 0 has picture 11, so language 3
    // has 11 + 3 = 14.
    QCOMPARE(form.BTLanguage->ImageIndex(), 14);
    QCOMPARE(form.Ayuda->toolTip(), QStringLiteral("Aide"));
    // The manual belongs to the language the program started with, so changing the language leaves
    // it as it was.
    QCOMPARE(HelpManualFile, QStringLiteral("Spanish.pdf"));
}

// The catalogue counts from 0 to 13, so 14 is the first number past its end. An empty value here
// stands for a file without the key.
void LanguageTest::dialogKeepsButtonForEntriesWithoutLanguage_data()
{
    QTest::addColumn<QByteArray>("icon");
    QTest::newRow("absent") << QByteArray();
    QTest::newRow("past the catalogue") << QByteArray("14");
    QTest::newRow("negative") << QByteArray("-2");
}

void LanguageTest::dialogKeepsButtonForEntriesWithoutLanguage()
{
    QFETCH(QByteArray, icon);
    FormFixture fixture;
    // Leaves the whole LangIcon line out, as langId() would write the key with an empty value.
    fixture.writeFile("CorvantisLangEnglish.ini", icon.isEmpty()
                                                      ? QByteArray("[LangId]\nLanguage=English\n")
                                                      : langId("English", icon));
    TForm1& form = fixture.create();

    whenDialogShows([](TFrmLanguageSel& dialog) {
        dialog.ComboLanguage->setCurrentIndex(0);
        // The list can be typed into, and a text that matches no entry must not select a language
        // either.
        dialog.ComboLanguage->setEditText(QStringLiteral("typed"));
        dialog.Button1->click();
    });
    form.BTLanguageClick();

    // Pressing the button with such an entry must change neither the language nor the flag, which
    // is still the one for language 0.
    QCOMPARE(CurrentLanguage, 0);
    QCOMPARE(form.BTLanguage->ImageIndex(), 11);
}

void LanguageTest::dialogWithoutFilesLeavesLanguage()
{
    FormFixture fixture;
    // A start language without a file is valid: the number is kept although there is nothing to
    // load.
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=5\n");
    TForm1& form = fixture.create();

    whenDialogShows([](TFrmLanguageSel& dialog) {
        QCOMPARE(dialog.ComboLanguage->count(), 0);
        // With no file present the name can only come from the program's own table.
        QCOMPARE(dialog.ComboLanguage->currentText(), QStringLiteral("Português"));
        dialog.Button1->click();
    });
    form.BTLanguageClick();
    QCOMPARE(CurrentLanguage, 5);
}

void LanguageTest::closingDialogReappliesSameLanguage()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangEnglish.ini", langId("English", "1"));
    fixture.writeFile("CorvantisLangSpanish.ini",
                      langId("Español", "0") + "[Form1]\nBHide.Hint=Ocultar\n");
    TForm1& form = fixture.create();
    // Changed after the window has read it, so the new hint can appear only if the file is read
    // again.
    fixture.writeFile("CorvantisLangSpanish.ini",
                      langId("Español", "0") + "[Form1]\nBHide.Hint=Esconder\n");

    // The button is not pressed, and whenDialogShows() rejects the dialog. The texts are loaded
    // again all the same, although the language stays 0.
    whenDialogShows([](TFrmLanguageSel& dialog) { dialog.ComboLanguage->setCurrentIndex(0); });
    form.BTLanguageClick();

    QCOMPARE(CurrentLanguage, 0);
    QCOMPARE(form.BHide->toolTip(), QStringLiteral("Esconder"));
}

void LanguageTest::dialogHintsNeverPopUp()
{
    FormFixture fixture;
    fixture.create();
    TFrmLanguageSel dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // The pointer rests on each control as long as a hint needs to appear.
    const int wakeUp = dialog.style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    // The pointer over the list is really over its inner line edit, a widget with a hint of its
    // own, so that one is tested.
    for (QWidget* control : {static_cast<QWidget*>(dialog.Button1),
                             static_cast<QWidget*>(dialog.ComboLanguage->lineEdit())}) {
        QTest::mouseMove(control, control->rect().center());
        QTest::qWait(wakeUp + 300);
        QVERIFY2(!QToolTip::isVisible(), qPrintable(QToolTip::text()));
        // Leaves the control, so that moving onto the next one counts as a new entry and starts
        // its own delay.
        QTest::mouseMove(&dialog, QPoint(5, 5));
    }
    // The hint itself must remain: the test would otherwise pass for a button that has none.
    QCOMPARE(dialog.Button1->toolTip(), QStringLiteral("Apply the selected language"));
}

void LanguageTest::dialogTitleFitsItsTitleBar_data()
{
    // One row for each language, named after its stem, so that a failure tells which translation
    // is too long.
    QTest::addColumn<int>("language");
    for (int language = 0; language < LanguageCount; ++language)
        QTest::newRow(LanguageStemNames[language]) << language;
}

// Openbox's default theme titles a window in bold 8-point sans and, beside the dialog's icon
// and its three buttons, leaves 146 pixels of the 262-pixel dialog to the title (measured on
// a screenshot); a longer title is cut in its middle.
void LanguageTest::dialogTitleFitsItsTitleBar()
{
    QFETCH(int, language);
    constexpr int TitleRoom = 146;
    FormFixture fixture;
    // Uses the language files of the source folder, found through an environment variable, so that
    // the real translations are measured.
    const QDir languages(qEnvironmentVariable("CORVANTIS_SOURCE_DIR") +
                         QStringLiteral("/resources/lang"));
    for (const QString& name : languages.entryList({QStringLiteral("CorvantisLang*.ini")}))
        QVERIFY(QFile::copy(languages.filePath(name), fixture.path(name)));
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=" + QByteArray::number(language));
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QString title;
    whenDialogShows([&title](TFrmLanguageSel& dialog) { title = dialog.windowTitle(); });
    // The click opens the dialog and returns after it has closed, so the title has been noted by
    // the next line.
    QTest::mouseClick(form.BTLanguage, Qt::LeftButton);

    QFont titleFont(QStringLiteral("Sans"));
    titleFont.setPointSize(8);
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(title);
    QVERIFY(!title.isEmpty());
    // The built-in title, spelled as in the program, would mean that no translation was loaded and
    // that the wrong text is measured.
    QVERIFY2(title != QStringLiteral("Corvantis - Laguage Selection"), "no language file applied");
    QVERIFY2(width <= TitleRoom,
             qPrintable(
                 QStringLiteral("\"%1\" takes %2 px of %3").arg(title).arg(width).arg(TitleRoom)));
}

void LanguageTest::statusTextsFitTheirPanels()
{
    FormFixture fixture;
    const QDir languages(qEnvironmentVariable("CORVANTIS_SOURCE_DIR") +
                         QStringLiteral("/resources/lang"));
    const QStringList files = languages.entryList({QStringLiteral("CorvantisLang*.ini")});
    // A wrong folder would give an empty list, and the test would then measure nothing. A new
    // language needs this number raised.
    QCOMPARE(files.size(), 14);
    for (const QString& name : files)
        QVERIFY(QFile::copy(languages.filePath(name), fixture.path(name)));
    TForm1& form = fixture.create();
    // Children come in the order they were created, which this test takes as the order of the
    // panels: the index also selects the designed width and the texts.
    const QList<QLabel*> panels = form.SB->findChildren<QLabel*>();
    QCOMPARE(panels.size(), StatusPanelCount);
    // The designed widths are used because a label's width in the running window may differ from
    // them.
    const int designedWidths[] = {70, 150, 50, 70, 150, 50};

    // The widest texts that are no language's: addresses of fifteen characters, and "RX:"
    // with the largest block one read gives (256 KiB).
    QList<QStringList> texts(StatusPanelCount);
    for (StatusPanel panel : {ClientAddressPanel, RemoteAddressPanel})
        texts[panel] << QStringLiteral("127.100.200.250") << QStringLiteral("255.255.255.255");
    for (StatusPanel panel : {LocalBlockPanel, RemoteBlockPanel})
        texts[panel] << QStringLiteral("RX:262144") << QStringLiteral("RX:73728");
    // Each pass loads one language into the shared tables and copies the texts out, as the next
    // pass overwrites them.
    for (int language = 0; language < LanguageCount; ++language) {
        CurrentLanguage = language;
        form.LoadStatusTexts();
        // A file that was not found would leave the texts empty, and empty texts fit anywhere.
        QVERIFY2(!LocalStatusTexts[LocalListeningText].isEmpty(),
                 qPrintable(LanguageFileNames[language]));
        for (const QString& text : LocalStatusTexts)
            texts[LocalStatePanel] << text;
        for (const QString& text : RemoteStatusTexts)
            texts[RemoteStatePanel] << text;
    }

    for (int panel = 0; panel < StatusPanelCount; ++panel) {
        const QLabel* label = panels[panel];
        // What is left for text after the frame, the margin on both sides and the indent. A
        // negative indent, QLabel's default, is not a width and counts as 0. A panel designed at
        // 70 with a frame of one pixel and no margin or indent has 68.
        const int room = designedWidths[panel] - (label->width() - label->contentsRect().width()) -
                         2 * label->margin() - std::max(label->indent(), 0);
        for (const QString& text : texts[panel]) {
            const int needed = label->fontMetrics().horizontalAdvance(text);
            QVERIFY2(needed <= room, qPrintable(QStringLiteral("panel %1: \"%2\" needs %3 of %4 px")
                                                    .arg(panel)
                                                    .arg(text)
                                                    .arg(needed)
                                                    .arg(room)));
        }
    }
}

void LanguageTest::helpOpensManualOfStartLanguage()
{
    FakeOpener opener(0);
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=1\n");
    // The folder's name contains a space, so this also checks that the path reaches the opener in
    // one piece.
    QVERIFY(QDir().mkpath(fixture.path("Help Files")));
    fixture.writeFile("Help Files/English.pdf", "%PDF-1.4");
    TForm1& form = fixture.create();
    // Only the current language changes; the name of the manual was settled when the window was
    // created with language 1.
    CurrentLanguage = 2;

    form.Ayuda->click();
    QTRY_COMPARE(opener.opened(), fixture.path("Help Files/English.pdf"));
    // Gives an error that arrives after the opening time to show up before its absence is checked.
    QTest::qWait(100);
    QVERIFY(fixture.errors.isEmpty());
}

void LanguageTest::missingManualReportsFifthMessage()
{
    FakeOpener opener(0);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    TForm1& form = fixture.create();

    form.Ayuda->click();
    // Messages are numbered from 0, so M4 is the fifth. It is expected without waiting, as the
    // missing file is noticed during the click and the opener is not started.
    QCOMPARE(fixture.errors, QStringList{QStringLiteral("M4")});
    QCOMPARE(opener.opened(), QString());
}

void LanguageTest::failingOpenerReportsFifthMessage()
{
    FakeOpener opener(3);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    QVERIFY(QDir().mkpath(fixture.path("Help Files")));
    // The manual is in place, so the message can come only from the opener's failure.
    fixture.writeFile("Help Files/Spanish.pdf", "%PDF-1.4");
    TForm1& form = fixture.create();

    form.Ayuda->click();
    QTRY_COMPARE(fixture.errors, QStringList{QStringLiteral("M4")});
}

void LanguageTest::viewerEndingInFailureIsNoOpeningFailure()
{
    FakeOpener opener(1, 3);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    QVERIFY(QDir().mkpath(fixture.path("Help Files")));
    fixture.writeFile("Help Files/Spanish.pdf", "%PDF-1.4");
    TForm1& form = fixture.create();

    form.Ayuda->click();
    // The failure is known only when the viewer has ended. The pause after it leaves time for a
    // message that should not come.
    QTRY_VERIFY_WITH_TIMEOUT(opener.viewerClosed(), 10000);
    QTest::qWait(300);
    QCOMPARE(fixture.errors, QStringList());
}

// Both rows name no application, one with a successful query and one with a failing one, and must
// end the same way.
void LanguageTest::noApplicationForTypeReportsFifthMessageAtOnce_data()
{
    QTest::addColumn<int>("queryExitCode");
    QTest::newRow("desktop without its own query") << 0;
    QTest::newRow("desktop that fails the query") << 4;
}

// The opener would go through its fallbacks and fail only after the seconds a viewer takes to
// start, when its failure no longer tells: the box must not wait for it.
void LanguageTest::noApplicationForTypeReportsFifthMessageAtOnce()
{
    QFETCH(int, queryExitCode);
    FakeOpener opener(3, 3);
    opener.setDefaultApplication(QByteArray(), queryExitCode);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    QVERIFY(QDir().mkpath(fixture.path("Help Files")));
    fixture.writeFile("Help Files/Spanish.pdf", "%PDF-1.4");
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.Ayuda, Qt::LeftButton);
    // The limit is part of the check: a message that came only after the opener had gone through
    // its fallbacks would be too late.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors, QStringList{QStringLiteral("M4")}, 2500);
    QCOMPARE(opener.queriedType(), QStringLiteral("application/pdf"));
    // The opener must not have been started at all, as the query had already settled the matter.
    QCOMPARE(opener.opened(), QString());
}

void LanguageTest::unansweredQueryStillOpensManual()
{
    FakeOpener opener(0);
    // No answer is not the same as an empty answer. Here the program must stop waiting and open
    // the manual, while the case above ends in a message without trying.
    opener.setDefaultApplication("viewer.desktop", 0, 30);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    QVERIFY(QDir().mkpath(fixture.path("Help Files")));
    fixture.writeFile("Help Files/Spanish.pdf", "%PDF-1.4");
    TForm1& form = fixture.create();

    form.Ayuda->click();
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened(), fixture.path("Help Files/Spanish.pdf"), 15000);
    QTest::qWait(300);
    QCOMPARE(fixture.errors, QStringList());
}

// The name is the prefix from the settings, the language's stem and .pdf: Manual_ and English give
// Manual_English.pdf. The stem is a file name and can differ from the name the dialog shows, as
// Portuges does from Português.
void LanguageTest::manualNameUsesSettingsPrefix_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("manual");

    QTest::newRow("Spanish, no prefix")
        << QByteArray("[Form1]\nCurrentLanguage=0\n") << "Spanish.pdf";
    QTest::newRow("English with prefix")
        << QByteArray("[Form1]\nCurrentLanguage=1\n[Help Files]\nManual Corvantis=Manual_\n")
        << "Manual_English.pdf";
    QTest::newRow("Portuguese stem")
        << QByteArray("[Form1]\nCurrentLanguage=5\n") << "Portuges.pdf";
}

void LanguageTest::manualNameUsesSettingsPrefix()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, manual);
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", settings);
    // Creating the window is enough to settle the name, and the manual itself need not exist for
    // that.
    fixture.create();
    QCOMPARE(HelpManualFile, manual);
}

// A translation is no markup: tags show as typed, and nothing names a picture to load. Rich
// text would show only the tags' content, so a width short of the literal text gives it away.
void LanguageTest::languageTextsShowAsPlainText()
{
    FakeOpener opener(0);
    FormFixture fixture;
    const QString caption = QStringLiteral("<b>IP</b><img src=\"/nowhere/picture.png\">");
    const QString hint = QStringLiteral("<b>Open</b> <img src=\"/nowhere/picture.png\">");
    // Holds entities as well as tags, since markup would turn them into angle brackets and make
    // the text shorter.
    const QString message = QStringLiteral("<i>M4</i> &lt;tag&gt;");
    fixture.writeFile("CorvantisLangSpanish.ini",
                      "[Form1]\nRemoteIPLabel.Caption=" + caption.toUtf8() + "\nConecta.Hint=" +
                          hint.toUtf8() + "\n[MessageBox]\nMsg4=" + message.toUtf8() + "\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.RemoteIPLabel->text(), caption);
    QVERIFY(form.RemoteIPLabel->sizeHint().width() >=
            form.RemoteIPLabel->fontMetrics().horizontalAdvance(caption));

    form.show();
    const QPoint inside = form.Conecta->rect().center();
    QHelpEvent request(QEvent::ToolTip, inside, form.Conecta->mapToGlobal(inside));
    QApplication::sendEvent(form.Conecta, &request);
    QTRY_VERIFY(!QToolTip::text().isEmpty());
    // The tooltip holds the hint in escaped form. Turning it back into plain text must give every
    // character of the hint; tags taken as markup would be gone by then.
    QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
             hint + QStringLiteral(" (Ctrl+B)"));
    QCOMPARE(form.Conecta->toolTip(), hint);
    QToolTip::hideText();

    // Takes away the handler through which the fixture collects messages, so that the real message
    // box opens.
    SetErrorMessageHandler({});
    int shownWidth = 0;
    // Set up before the click, because the box blocks there until this accepts it.
    QTimer::singleShot(0, [&shownWidth] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Qt itself gives this object name to the label that holds the text of a message box.
        shownWidth = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->sizeHint().width();
        box->accept();
    });
    // No manual was written in this test, so the click leads to the message under test.
    form.Ayuda->click();
    // If the box never appeared the width is still 0 and the check fails.
    QVERIFY(shownWidth >= form.fontMetrics().horizontalAdvance(message));
}

QTEST_MAIN(LanguageTest)
#include "tst_language.moc"
