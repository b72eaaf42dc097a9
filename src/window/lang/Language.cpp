// The active language file's texts: the window's hints and captions and the status and
// message tables. A missing file or key leaves a window text as it was and a table slot empty.

#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/ClientAdmission.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "window/app/Bridge.h"
#include "window/app/TrayPresenter.h"
#include "window/lang/LanguageSel.h"
#include "window/platform/CaptionLabel.h"
#include "window/platform/MessageBox.h"
#include "window/platform/OpenDocument.h"
#include "window/platform/PlainToolTip.h"
#include "window/platform/ProgressBar.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <array>

namespace {
const QString FormSection = QLatin1String(MainWindowSection);

// Worked out anew at each call, so a reader opened after a change of CurrentLanguage uses the new
// file. The index goes through ValidLanguageIndex before it reaches the table.
QString activeLanguageFile()
{
    return AppPaths::DataFolder() + LanguageFileNames[ValidLanguageIndex(CurrentLanguage)];
}

// The number of keys follows from the array: three slots with the stem "Msg" read Msg0, Msg1 and
// Msg2. The empty default overwrites the slot, so a text of the previous language does not linger
// there.
template <std::size_t N>
void readTable(const TIniFile& ini, const QString& section, const QString& keyStem,
               std::array<QString, N>& table)
{
    for (std::size_t i = 0; i < N; ++i)
        table[i] = ini.ReadString(section, keyStem + QString::number(i), QString());
}

void readStatusAndMessageTexts(const TIniFile& ini)
{
    readTable(ini, QStringLiteral("Panels"), QStringLiteral("PanelItem1_"), LocalStatusTexts);
    readTable(ini, QStringLiteral("Panels"), QStringLiteral("PanelItem4_"), RemoteStatusTexts);
    readTable(ini, QStringLiteral("MessageBox"), QStringLiteral("Msg"), MessageBoxTexts);
    const auto readMessage = [&ini](const char* key, const QString& english) {
        return ini.ReadString(QStringLiteral("MessageBox"), QLatin1String(key), english);
    };
    LogFailureText = readMessage("LogFailure", DefaultLogFailureText);
    ListenFailureText = readMessage("ListenFailure", DefaultListenFailureText);
    SettingsWriteFailureText = readMessage("SettingsWriteFailure", DefaultSettingsWriteFailureText);
    UnusableListenAddressText =
        readMessage("UnusableListenAddress", DefaultUnusableListenAddressText);
    UnreadableClientSettingText =
        readMessage("UnreadableClientSetting", DefaultUnreadableClientSettingText);
    StartEndpointText = readMessage("StartEndpointUnusable", DefaultStartEndpointText);
    DiskStalledText = readMessage("DiskStalled", DefaultDiskStalledText);
    DiskFloorText = readMessage("DiskFloor", DefaultDiskFloorText);
    LostRecordsText = readMessage("LostRecords", DefaultLostRecordsText);
}

// The names of the controls that show no text of their own to name them by.
void readAccessibleNames(const TIniFile& ini, std::initializer_list<QWidget*> controls)
{
    for (QWidget* control : controls)
        control->setAccessibleName(ini.ReadString(
            QStringLiteral("Accessible"), control->objectName(), control->accessibleName()));
}

// A key missing from the file keeps the English words.
RefusalWords readRefusalWords(const TIniFile& ini)
{
    RefusalWords words;
    const QString section = QStringLiteral("Monitor");
    words.line = ini.ReadString(section, QStringLiteral("Refused"), words.line);
    const std::array<const char*, 3> reasonKeys = {"RefusedNotAllowed", "RefusedTooMany",
                                                   "RefusedUnreadable"};
    for (std::size_t i = 0; i < reasonKeys.size(); ++i)
        words.reasons.at(i) =
            ini.ReadString(section, QLatin1String(reasonKeys.at(i)), words.reasons.at(i));
    return words;
}

// The present hint is the default, so a key absent from the new file leaves the hint of the
// language shown before, not the designed one.
template <class Control> void applyHint(const TIniFile& ini, const QString& key, Control* control)
{
    control->setToolTip(ini.ReadString(FormSection, key, control->toolTip()));
    ShowToolTipAsPlainText(control);
}
} // namespace

void TForm1::ApplyLanguageTexts()
{
    const TIniFile ini(activeLanguageFile());
    try {
        applyHint(ini, QStringLiteral("Conecta.Hint"), Conecta);
        applyHint(ini, QStringLiteral("Log.Hint"), Log);
        applyHint(ini, QStringLiteral("BHide.Hint"), BHide);
        applyHint(ini, QStringLiteral("Ayuda.Hint"), Ayuda);
        applyHint(ini, QStringLiteral("BTLanguage.Hint"), BTLanguage);
        applyHint(ini, QStringLiteral("Image1.Hint"), Image1);
        applyHint(ini, QStringLiteral("Image2.Hint"), Image2);
        applyHint(ini, QStringLiteral("Image3.Hint"), Image3);
        applyHint(ini, QStringLiteral("ImageLogOn.Hint"), ImageLogOn);
        ClearLog->setCaption(
            ini.ReadString(FormSection, QStringLiteral("ClearLog.Caption"), ClearLog->text()));
        applyHint(ini, QStringLiteral("ClearLog.Hint"), ClearLog);
        VentanaLog->setCaption(
            ini.ReadString(FormSection, QStringLiteral("VentanaLog.Caption"), VentanaLog->text()));
        applyHint(ini, QStringLiteral("VentanaLog.Hint"), VentanaLog);
        ServerSide->setTitle(
            ini.ReadString(FormSection, QStringLiteral("ServerSide.Caption"), ServerSide->title()));
        ServerPortLabel->setText(ini.ReadString(
            FormSection, QStringLiteral("ServerPortLabel.Caption"), ServerPortLabel->text()));
        GroupBox1->setTitle(
            ini.ReadString(FormSection, QStringLiteral("GroupBox1.Caption"), GroupBox1->title()));
        RemoteIPLabel->setText(ini.ReadString(FormSection, QStringLiteral("RemoteIPLabel.Caption"),
                                              RemoteIPLabel->text()));
        RemotePortLabel->setText(ini.ReadString(
            FormSection, QStringLiteral("RemotePortLabel.Caption"), RemotePortLabel->text()));
        readStatusAndMessageTexts(ini);
        readAccessibleNames(ini, {ToolBar1, TrafficMemo});
        TrafficMemo->lineBuffer()->setUndeliveredText(
            ini.ReadString(QStringLiteral("Monitor"), QStringLiteral("Undelivered"),
                           TrafficLines::DefaultUndeliveredText));
        TrafficMemo->lineBuffer()->setRefusalWords(readRefusalWords(ini));
        m_tray->readTexts(ini);
    } catch (const std::exception&) {
        ShowErrorMessage(this, MessageBoxTexts[LanguageFileFailedMessage]);
    }
    describeControls();
}

// Every name and description is a text the window already shows in the current language: a
// button's hint, a field's caption and its group's title, a picture's hint for the activity
// indicator beside it. The tool bar and the traffic pane have names of their own.
void TForm1::describeControls()
{
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{Conecta, Log, BHide, Ayuda, BTLanguage}) {
        button->setAccessibleName(button->toolTip());
        button->setAccessibleDescription(ToolTipAsShown(button));
    }
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{ClearLog, VentanaLog})
        button->setAccessibleDescription(ToolTipAsShown(button));
    const auto describeField = [](QWidget* field, const QLabel* caption, const QGroupBox* group) {
        field->setAccessibleName(caption->text());
        field->setAccessibleDescription(group->title());
    };
    describeField(ServerPortTCP, ServerPortLabel, ServerSide);
    describeField(EDTCPDir, RemoteIPLabel, GroupBox1);
    describeField(EDTCPDir->lineEdit(), RemoteIPLabel, GroupBox1);
    describeField(RemotePort, RemotePortLabel, GroupBox1);
    for (QLabel* image : {Image1, Image2, Image3, ImageLogOn})
        image->setAccessibleName(image->toolTip());
    ProgressBar1->setAccessibleName(Image1->toolTip());
    ProgressBar2->setAccessibleName(Image2->toolTip());
}

void TForm1::LoadStatusTexts()
{
    const TIniFile ini(activeLanguageFile());
    try {
        readStatusAndMessageTexts(ini);
    } catch (const std::exception&) {
        ShowErrorMessage(this, MessageBoxTexts[LanguageFileFailedMessage]);
    }
}

// Joins the settings value, the language's stem and the extension with nothing between them: a
// value of "Guide_" and a stem of "X" give "Guide_X.pdf". Any separator therefore has to be part
// of the setting. The name follows CurrentLanguage as it is at the call.
void TForm1::ComposeHelpManualFile(TIniFile& settings)
{
    HelpManualFile = settings.ReadString(QStringLiteral("Help Files"),
                                         QStringLiteral("Manual Corvantis"), QString()) +
                     LanguageStems[ValidLanguageIndex(CurrentLanguage)] + QStringLiteral(".pdf");
}

void TForm1::BTLanguageClick()
{
    {
        // The inner block destroys the dialog before the texts are applied. Its result is not
        // needed: Button1Click has stored the choice in CurrentLanguage, and after a cancel the
        // same language is simply applied again.
        TFrmLanguageSel dialog(this);
        dialog.exec();
    }
    // The flags lie in the button's picture list in language order, starting at FirstFlagPicture:
    // language 2 shows picture FirstFlagPicture + 2.
    BTLanguage->setImageIndex(FirstFlagPicture + CurrentLanguage);
    ApplyLanguageTexts();
}

void TForm1::AyudaClick()
{
    const QString path = AppPaths::DataFolder() + QStringLiteral("Help Files/") + HelpManualFile;
    const auto reportFailure = [this] {
        ShowErrorMessage(this, MessageBoxTexts[HelpManualFailedMessage]);
    };
    if (!OpenDocument(path, reportFailure))
        reportFailure();
}
