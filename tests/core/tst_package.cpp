// The Debian packages as a distribution would take them, the window's and the service's: their
// files, their dependencies computed from the binaries, and what the desktop and packaging
// validators say about them.

#include "support/Command.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The stem shared by the desktop entry, the metainfo file and the icons, so a change here must go
// with a change of those files' names.
const QString AppId = QStringLiteral("org.corvantis.Corvantis");

// The tools' messages in the order they wrote them, for the report of a failure.
CommandRun run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    // With both outputs merged, what a tool writes to its error output also lands in out, which is
    // why the checks below print out alone.
    return runCommand(program, arguments, {.timeoutMs = timeoutMs, .mergedOutput = true});
}

QString sourceFile(const QString& name)
{
    return qEnvironmentVariable("CORVANTIS_SOURCE_DIR") + "/packaging/" + name;
}

// The files a package installs, without its folders.
QStringList packagedFiles(const QString& package)
{
    const CommandRun listing = run("dpkg-deb", {"--contents", package});
    // An empty list never equals an expected layout, so a package that cannot be read fails the
    // comparison in the caller.
    if (listing.exitCode != 0)
        return {};
    QStringList files;
    for (const QString& line :
         QString::fromLocal8Bit(listing.out).split('\n', Qt::SkipEmptyParts)) {
        // A listing line has the form of "tar -tv", with the mode first, so folders begin with
        // "d". The path follows " ./": skipping two characters from there keeps its slash, as in
        // "/usr/bin/corvantis", and taking the rest of the line keeps names with blanks such as
        // "Help Files" whole.
        if (!line.startsWith('d'))
            files << line.mid(line.indexOf(" ./") + 2);
    }
    // The archive has an order of its own; both sides are sorted so that only the set of files is
    // compared.
    files.sort();
    return files;
}

// The names in a package's Depends, without their versions.
QStringList dependencies(const QString& package)
{
    // An entry such as "libc6 (>= 2.38)" is cut at its first blank and gives "libc6". The exit
    // code is not looked at: if no field is printed on failure, the names the caller requires are
    // missing.
    const CommandRun fields = run("dpkg-deb", {"--field", package, "Depends"});
    QStringList names;
    for (const QString& dependency :
         QString::fromLocal8Bit(fields.out).simplified().split(", ", Qt::SkipEmptyParts))
        names << dependency.section(' ', 0, 0);
    return names;
}
} // namespace

// Builds both packages once in initTestCase, then examines them through dpkg-deb and the
// validators without installing anything. The other slots only read the two package paths, so they
// do not depend on each other's order.
class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsTheInstalledLayout();
    void serviceHoldsProgramUnitsAndManualPage();
    void dependsOnWhatTheBinaryLinks();
    void serviceDependsOnNoGraphicalLibrary();
    void unitsStartThePackagedProgram();
    void recommendsOpenerAndWaylandPlugin();
    void validatorsFindNoErrors_data();
    void validatorsFindNoErrors();

private:
    // Holds the built packages and the unpacked service; all of it is deleted together with the
    // test object.
    QTemporaryDir m_dir;
    QString m_package;
    QString m_servicePackage;
};

void PackageTest::initTestCase()
{
    // A skip in initTestCase skips the whole test, so no slot runs with empty package paths.
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        QSKIP("dpkg-deb is missing: the Debian package cannot be built here");
    // Packs what the build folder already holds; -B sends the result to the temporary folder, so
    // packages from earlier runs are not picked up by the listing below.
    const CommandRun cpack = run(
        qEnvironmentVariable("CORVANTIS_CPACK"),
        {"-G", "DEB", "--config",
         qEnvironmentVariable("CORVANTIS_BUILD_DIR") + "/CPackConfig.cmake", "-B", m_dir.path()});
    QVERIFY2(cpack.exitCode == 0, cpack.out.constData());
    // Sorting by name fixes which package is which: "_" (0x5F) comes before "d" (0x64), so
    // "corvantis_" precedes "corvantisd_". The prefixes are checked before the paths are stored.
    const QStringList packages = QDir(m_dir.path()).entryList({"*.deb"}, QDir::Files, QDir::Name);
    QCOMPARE(packages.size(), 2);
    QVERIFY2(packages[0].startsWith("corvantis_") && packages[1].startsWith("corvantisd_"),
             qPrintable(packages.join(", ")));
    m_package = m_dir.filePath(packages[0]);
    m_servicePackage = m_dir.filePath(packages[1]);
}

void PackageTest::holdsTheInstalledLayout()
{
    // The list is exact: a file too many fails as surely as a missing one. With 9 entries here, 7
    // icon sizes and 14 languages of two files each, it comes to 44 files.
    QStringList expected{"/usr/bin/corvantis",
                         "/usr/bin/corvantis-pcap",
                         "/usr/share/applications/" + AppId + ".desktop",
                         "/usr/share/metainfo/" + AppId + ".metainfo.xml",
                         "/usr/share/icons/hicolor/scalable/apps/" + AppId + ".svg",
                         "/usr/share/man/man1/corvantis.1.gz",
                         "/usr/share/man/man1/corvantis-pcap.1.gz",
                         "/usr/share/doc/corvantis/copyright",
                         "/usr/share/doc/corvantis/changelog.gz"};
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        expected << QString("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId);
    // The stems are parts of installed file names and must match them letter for letter, whatever
    // the usual spelling of the language.
    for (const char* stem :
         {"Spanish", "English", "Deutsche", "Francais", "Italiano", "Portuges", "Nederlands",
          "Svenska", "Polski", "Greek", "Russian", "Roman", "Magyar", "Ceske"}) {
        expected << QString("/usr/share/corvantis/CorvantisLang%1.ini").arg(stem)
                 << QString("/usr/share/corvantis/Help Files/%1.pdf").arg(stem);
    }
    expected.sort();
    QCOMPARE(packagedFiles(m_package), expected);
}

void PackageTest::serviceHoldsProgramUnitsAndManualPage()
{
    // The system units are templates, marked by "@", and are started with an instance name; the
    // user units are plain ones.
    QStringList expected{"/usr/bin/corvantisd",
                         "/usr/lib/systemd/system/corvantisd@.service",
                         "/usr/lib/systemd/system/corvantisd@.socket",
                         "/usr/lib/systemd/user/corvantisd.service",
                         "/usr/lib/systemd/user/corvantisd.socket",
                         "/usr/share/man/man8/corvantisd.8.gz",
                         "/usr/share/doc/corvantisd/copyright",
                         "/usr/share/doc/corvantisd/changelog.gz"};
    expected.sort();
    QCOMPARE(packagedFiles(m_servicePackage), expected);
}

void PackageTest::dependsOnWhatTheBinaryLinks()
{
    // Asked for two fields, dpkg-deb prints each with its name in front, hence the "Package: "
    // prefix here and the cut after "Depends:" below.
    const CommandRun fields = run("dpkg-deb", {"--field", m_package, "Package", "Depends"});
    QCOMPARE(fields.exitCode, 0);
    QVERIFY(fields.out.startsWith("Package: corvantis\n"));
    const QString depends = QString::fromLocal8Bit(fields.out).section("Depends:", 1).simplified();
    // The name must fill its entry up to a version, a comma or the end, so a longer name such as
    // "libqt6core6t64" does not pass for "libqt6core6". Escaping matters for "libstdc++6", whose
    // plus signs would otherwise act as quantifiers.
    for (const char* package :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
          "libqt6svg6", "qt6-qpa-plugins"})
        QVERIFY2(depends.contains(QRegularExpression(
                     QString("(^|, )%1( \\(|,|$)").arg(QRegularExpression::escape(package)))),
                 qPrintable(package + QString(" missing from: ") + depends));
    // Versions come from the libraries' symbol files, not from a hand-written list.
    QVERIFY2(depends.contains(QRegularExpression("libqt6core6 \\(>= 6\\.")), qPrintable(depends));
}

void PackageTest::serviceDependsOnNoGraphicalLibrary()
{
    const QStringList names = dependencies(m_servicePackage);
    // Checked before the forbidden names: an empty dependency list would pass the loop below
    // without testing anything, but it fails here.
    for (const char* package :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6network6", "libsystemd0"})
        QVERIFY2(names.contains(package),
                 qPrintable(package + QString(" missing from: ") + names.join(", ")));
    // Qt's GUI, widget, D-Bus and plug-in libraries, and what a display or a GPU needs.
    const QRegularExpression graphical(
        "^(libqt6(gui|widgets|dbus|svg|opengl|xcbqpa|waylandclient)|qt6-|libx|libgl|libegl|"
        "libopengl|libwayland|libdrm|libvulkan|libfontconfig|libfreetype|libxkbcommon)");
    for (const QString& name : names)
        QVERIFY2(!graphical.match(name).hasMatch(), qPrintable(name + " in: " + names.join(", ")));
}

// What the package's units start is what the package installs, wherever the build was
// configured to install.
void PackageTest::unitsStartThePackagedProgram()
{
    // Unpacks the files only, so none of the package's install scripts run and no unit is
    // registered on this machine.
    const QString root = m_dir.filePath("service");
    const CommandRun extract = run("dpkg-deb", {"--extract", m_servicePackage, root});
    QVERIFY2(extract.exitCode == 0, extract.out.constData());
    for (const char* unit : {"/usr/lib/systemd/system/corvantisd@.service",
                             "/usr/lib/systemd/user/corvantisd.service"}) {
        QFile file(root + unit);
        QVERIFY2(file.open(QIODevice::ReadOnly), unit);
        // The multiline option lets "^" match at the start of each line and not just at the start
        // of the file. The capture stops at the first blank, so arguments after the program do not
        // take part in the comparison.
        const QRegularExpressionMatch start =
            QRegularExpression("^ExecStart=(\\S+)", QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(file.readAll()));
        QVERIFY2(start.hasMatch(), unit);
        QCOMPARE(start.captured(1), QStringLiteral("/usr/bin/corvantisd"));
    }
}

void PackageTest::recommendsOpenerAndWaylandPlugin()
{
    const CommandRun fields = run("dpkg-deb", {"--field", m_package, "Recommends"});
    QCOMPARE(fields.exitCode, 0);
    // Asked for one field, dpkg-deb prints its value alone.
    const QStringList recommends = QString::fromLocal8Bit(fields.out).simplified().split(", ");
    // Compares whole entries, so the name has to stand without a version or an alternative.
    QVERIFY2(recommends.contains("xdg-utils"), fields.out.constData());
    QVERIFY2(recommends.contains("qt6-wayland"), fields.out.constData());
}

void PackageTest::validatorsFindNoErrors_data()
{
    // The package column names what to install when the tool is missing; it is used only in the
    // skip message.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("package");

    QTest::newRow("desktop entry")
        << "desktop-file-validate" << QStringList{sourceFile(AppId + ".desktop")}
        << "desktop-file-utils";
    QTest::newRow("AppStream metadata")
        << "appstreamcli"
        << QStringList{"validate", "--no-net", "--explain", sourceFile(AppId + ".metainfo.xml")}
        << "appstream";
    // Makes warnings fail the run as errors do, and lifts the limit on how often one tag is shown,
    // so the report is complete.
    const QStringList lintian{"--fail-on", "error,warning", "--tag-display-limit", "0"};
    // Qt Test calls this function after initTestCase, so the package paths are already set.
    QTest::newRow("window's package")
        << "lintian" << (lintian + QStringList{m_package}) << "lintian";
    QTest::newRow("service's package")
        << "lintian" << (lintian + QStringList{m_servicePackage}) << "lintian";
}

void PackageTest::validatorsFindNoErrors()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, package);
    // Skips this row alone; the validators that are present still run.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + " is missing (Debian package " + package + "): not validated"));

    // Allows five minutes instead of the default two.
    const CommandRun validation = run(tool, arguments, 300000);
    // Printed on success too, so that remarks too mild to fail the run can still be read in the
    // test's log.
    qInfo().noquote() << tool << "says:" << QString::fromLocal8Bit(validation.out);
    QVERIFY2(validation.exitCode == 0, validation.out.constData());
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
