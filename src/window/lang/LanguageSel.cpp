#include "window/lang/LanguageSel.h"

#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"

#include <QComboBox>
#include <QEvent>
#include <algorithm>

namespace {
QStringList flagImages()
{
    QStringList names;
    for (const char* flag : LanguageFlagPictures)
        names.append(QLatin1String(flag));
    return names;
}

const QString LangIdSection = QStringLiteral("LangId");
} // namespace

TFrmLanguageSel::TFrmLanguageSel(QWidget* parent)
    : QDialog(parent)
    , ImageList1(QSize(48, 48), flagImages())
{
    setWindowTitle(QStringLiteral("Corvantis - Laguage Selection"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(262, 103);
    if (parent)
        setFont(parent->font());

    ComboLanguage = new QComboBox(this);
    ComboLanguage->setObjectName(QStringLiteral("ComboLanguage"));
    ComboLanguage->setGeometry(103, 37, 105, 21);
    ComboLanguage->setEditable(true);
    ComboLanguage->setInsertPolicy(QComboBox::NoInsert);
    ComboLanguage->setToolTip(QStringLiteral("Select a language from the available list"));

    Button1 = new ImageButton(ImageList1, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(40, 32, 57, 31);
    Button1->setIconSize(QSize(48, 48));
    Button1->setToolTip(QStringLiteral("Apply the selected language"));
    Button1->setImageIndex(0);

    // Modal to the main window only, so that the tray icon, a window of its own, keeps
    // answering while the dialog is open.
    setWindowModality(Qt::WindowModal);
    // A hint is shown for the control under the pointer, or for the first of its parents
    // that has one: each of them must keep it to itself.
    for (auto* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    connect(ComboLanguage, &QComboBox::currentIndexChanged, this,
            &TFrmLanguageSel::ComboLanguageChange);
    connect(ComboLanguage, &QComboBox::editTextChanged, this,
            &TFrmLanguageSel::ComboLanguageChange);
    connect(Button1, &QPushButton::clicked, this, &TFrmLanguageSel::Button1Click);

    ApplyDialogTexts();
}

void TFrmLanguageSel::ApplyDialogTexts()
{
    setObjectName(QStringLiteral("FrmLanguageSel"));
    const TIniFile ini(AppPaths::DataFolder() +
                       LanguageFileNames[ValidLanguageIndex(CurrentLanguage)]);
    const QString section = objectName();
    try {
        setWindowTitle(
            ini.ReadString(section, QStringLiteral("FrmLanguageSel.Caption"), windowTitle()));
        ComboLanguage->setToolTip(ini.ReadString(section, QStringLiteral("ComboLanguage.Hint"),
                                                 ComboLanguage->toolTip()));
        ComboLanguage->setEditText(ini.ReadString(section, QStringLiteral("ComboLanguage.Text"),
                                                  ComboLanguage->currentText()));
        Button1->setToolTip(
            ini.ReadString(section, QStringLiteral("Button1.Hint"), Button1->toolTip()));
    } catch (const std::exception&) {
        // The designed texts stay where none could be applied.
    }
    ComboLanguage->setAccessibleName(ComboLanguage->toolTip());
    Button1->setAccessibleName(Button1->toolTip());
}

void TFrmLanguageSel::FormShow()
{
    ComboLanguage->blockSignals(true);
    ComboLanguage->clear();
    for (int row = 0; row < LanguageCount; ++row) {
        const TIniFile ini(AppPaths::DataFolder() + LanguageFileNames[row]);
        try {
            const QString language =
                ini.ReadString(LangIdSection, QStringLiteral("Language"), QString());
            if (!language.isEmpty()) {
                ComboLanguage->addItem(language);
                LanguageIconIndexes[ComboLanguage->count() - 1] =
                    ini.ReadInteger(LangIdSection, QStringLiteral("LangIcon"), -1);
            }
        } catch (const std::exception&) {
            // An unreadable file is simply not listed.
        }
    }
    // The current language's entry is the selected one, so that Up and Down move from it; the
    // box still shows the language's catalogue name.
    const auto current =
        std::find(LanguageIconIndexes.begin(), LanguageIconIndexes.begin() + ComboLanguage->count(),
                  ValidLanguageIndex(CurrentLanguage));
    ComboLanguage->setCurrentIndex(current == LanguageIconIndexes.begin() + ComboLanguage->count()
                                       ? -1
                                       : int(current - LanguageIconIndexes.begin()));
    ComboLanguage->setEditText(LanguageDisplayNames[ValidLanguageIndex(CurrentLanguage)]);
    ComboLanguage->blockSignals(false);
    Button1->setImageIndex(ValidLanguageIndex(CurrentLanguage));
}

void TFrmLanguageSel::ComboLanguageChange()
{
    // Only an entry whose file names a language of the catalogue may go on the button.
    const int entry = ComboLanguage->currentIndex();
    if (entry < 0 || entry >= ComboLanguage->count())
        return;
    const int language = LanguageIconIndexes[entry];
    if (language >= 0 && language < LanguageCount)
        Button1->setImageIndex(language);
}

void TFrmLanguageSel::Button1Click()
{
    CurrentLanguage = Button1->ImageIndex();
    accept();
}

void TFrmLanguageSel::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// The dialog's hints are set but never shown, as designed.
bool TFrmLanguageSel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return true;
    return QDialog::event(event);
}

bool TFrmLanguageSel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return true;
    return QDialog::eventFilter(watched, event);
}
