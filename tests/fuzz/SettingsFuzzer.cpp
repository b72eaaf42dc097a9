// Feeds arbitrary bytes to the window's own steps that read and write INI files: the
// settings read at start-up and written at shutdown, the language texts applied to the
// window, the status and message tables, and the language dialog's list. The same bytes
// stand for the settings file and for the active language file. Besides the sanitizers it
// checks that no step leaves an index outside the language catalogue, and aborts (a
// finding) when one does.

#include "app/Bridge.h"
#include "app/SharedTables.h"
#include "lang/LanguageSel.h"
#include "platform/AppPaths.h"
#include "platform/Application.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

bool inCatalogue(int index)
{
    return index >= 0 && index < LanguageCount;
}

struct Scene {
    std::unique_ptr<TApplication> application;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TForm1> form;
};

// Never destroyed: the window's shutdown at exit would run after the statics it uses are gone.
Scene& scene()
{
    static Scene* scene = new Scene;
    return *scene;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

void pickEveryListedLanguage(TForm1& form)
{
    TFrmLanguageSel dialog(&form);
    dialog.FormShow();
    for (int entry = 0; entry < dialog.ComboLanguage->count(); ++entry) {
        dialog.ComboLanguage->setCurrentIndex(entry);
        require(inCatalogue(dialog.Button1->ImageIndex()), "language button past the catalogue");
    }
    dialog.Button1Click();
    require(inCatalogue(CurrentLanguage), "chosen language past the catalogue");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Scene& s = scene();
    s.application = std::make_unique<TApplication>(*argc, *argv);
    s.folder = std::make_unique<QTemporaryDir>();
    AppPaths::SetExeNameForTesting(s.folder->filePath(QStringLiteral("corvantis")));
    SetErrorMessageHandler([](QWidget*, const QString&) {});
    s.form = std::make_unique<TForm1>();
    Form1 = s.form.get();
    s.form->FormCreate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Scene& s = scene();
    TForm1& form = *s.form;
    const QString settingsPath = s.folder->filePath(QStringLiteral("corvantis.INI"));
    writeFile(settingsPath, bytes);

    CurrentLanguage = 0;
    TIniFile settings(settingsPath);
    try {
        form.ReadSettings(settings);
    } catch (const std::exception&) {
        // A failed read is reported by the caller; the state must still be sound.
    }
    require(inCatalogue(CurrentLanguage), "stored language past the catalogue");
    require(inCatalogue(form.BTLanguage->ImageIndex() - 11), "language picture past the flags");

    writeFile(s.folder->filePath(LanguageFileNames[CurrentLanguage]), bytes);
    form.ApplyLanguageTexts();
    form.LoadStatusTexts();
    pickEveryListedLanguage(form);

    writeFile(settingsPath, bytes);
    try {
        form.WriteSettings(settings);
    } catch (const EIniFileException&) {
        require(bytes.size() > TIniFile::MaxFileSize, "settings not written to a small file");
    }
    QFile::remove(s.folder->filePath(LanguageFileNames[CurrentLanguage]));
    return 0;
}
