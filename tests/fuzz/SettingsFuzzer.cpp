// Feeds arbitrary bytes to the window's own steps that read and write INI files: the
// settings read at start-up and written at shutdown, the language texts applied to the
// window, the status and message tables, and the language dialog's list. The same bytes
// stand for the settings file and for the active language file (or for nodes that are no
// regular files, see FileNode.h, which must then be left as they are). Besides the sanitizers it
// checks that no step leaves an index outside the language catalogue, and aborts (a
// finding) when one does.

#include "FileNode.h"
#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "window/app/Bridge.h"
#include "window/lang/LanguageSel.h"
#include "window/platform/Application.h"
#include "window/platform/MessageBox.h"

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

// Up to this size a settings file from elsewhere always has room for the program's settings.
constexpr qint64 roomyFileSize = 1024 * 1024;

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
    placeFileNode(settingsPath, bytes);

    CurrentLanguage = 0;
    TIniFile settings(settingsPath);
    try {
        form.ReadSettings(settings);
    } catch (const std::exception&) {
        // A failed read is reported by the caller; the state must still be sound.
    }
    require(inCatalogue(CurrentLanguage), "stored language past the catalogue");
    require(inCatalogue(form.BTLanguage->ImageIndex() - 11), "language picture past the flags");

    const QString languagePath = s.folder->filePath(LanguageFileNames[CurrentLanguage]);
    placeFileNode(languagePath, bytes);
    form.ApplyLanguageTexts();
    form.LoadStatusTexts();
    pickEveryListedLanguage(form);
    require(fileNodeKept(languagePath, bytes), "language file changed");

    placeFileNode(settingsPath, bytes);
    try {
        form.WriteSettings(settings);
        require(fileNodeOf(bytes) == FileNode::Regular, "settings written through another node");
        require(QFile(settingsPath).size() <= TIniFile::MaxFileSize,
                "settings took the file past the readable size");
    } catch (const EIniFileException&) {
        require(fileNodeOf(bytes) != FileNode::Regular || bytes.size() > roomyFileSize,
                "settings not written to a file with room for them");
        require(fileNodeKept(settingsPath, bytes), "refused settings write changed the file");
    }
    removeFileNode(languagePath);
    return 0;
}
