// The Debian package as a distribution would take it: its files, its dependencies computed
// from the binary, and what the desktop and packaging validators say about it.

#include "support/Command.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString AppId = QStringLiteral("org.corvantis.Corvantis");

// The tools' messages in the order they wrote them, for the report of a failure.
CommandRun run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    return runCommand(program, arguments, {.timeoutMs = timeoutMs, .mergedOutput = true});
}

QString sourceFile(const QString& name)
{
    return qEnvironmentVariable("CORVANTIS_SOURCE_DIR") + "/packaging/" + name;
}
} // namespace

class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsTheInstalledLayout();
    void dependsOnWhatTheBinaryLinks();
    void recommendsOpenerAndWaylandPlugin();
    void validatorsFindNoErrors_data();
    void validatorsFindNoErrors();

private:
    QTemporaryDir m_dir;
    QString m_package;
};

void PackageTest::initTestCase()
{
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        QSKIP("dpkg-deb is missing: the Debian package cannot be built here");
    const CommandRun cpack = run(
        qEnvironmentVariable("CORVANTIS_CPACK"),
        {"-G", "DEB", "--config",
         qEnvironmentVariable("CORVANTIS_BUILD_DIR") + "/CPackConfig.cmake", "-B", m_dir.path()});
    QVERIFY2(cpack.exitCode == 0, cpack.out.constData());
    const QStringList packages = QDir(m_dir.path()).entryList({"corvantis_*.deb"});
    QCOMPARE(packages.size(), 1);
    m_package = m_dir.filePath(packages.first());
}

void PackageTest::holdsTheInstalledLayout()
{
    const CommandRun listing = run("dpkg-deb", {"--contents", m_package});
    QCOMPARE(listing.exitCode, 0);
    QStringList files;
    for (const QString& line :
         QString::fromLocal8Bit(listing.out).split('\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith('d'))
            files << line.mid(line.indexOf(" ./") + 2);
    }

    QStringList expected{"/usr/bin/corvantis",
                         "/usr/bin/corvantis-pcap",
                         "/usr/bin/corvantisd",
                         "/usr/share/applications/" + AppId + ".desktop",
                         "/usr/share/metainfo/" + AppId + ".metainfo.xml",
                         "/usr/share/icons/hicolor/scalable/apps/" + AppId + ".svg",
                         "/usr/share/man/man1/corvantis.1.gz",
                         "/usr/share/man/man1/corvantis-pcap.1.gz",
                         "/usr/share/man/man8/corvantisd.8.gz",
                         "/usr/share/doc/corvantis/copyright",
                         "/usr/share/doc/corvantis/changelog.gz"};
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        expected << QString("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId);
    for (const char* stem :
         {"Spanish", "English", "Deutsche", "Francais", "Italiano", "Portuges", "Nederlands",
          "Svenska", "Polski", "Greek", "Russian", "Roman", "Magyar", "Ceske"}) {
        expected << QString("/usr/share/corvantis/CorvantisLang%1.ini").arg(stem)
                 << QString("/usr/share/corvantis/Help Files/%1.pdf").arg(stem);
    }
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
}

void PackageTest::dependsOnWhatTheBinaryLinks()
{
    const CommandRun fields = run("dpkg-deb", {"--field", m_package, "Package", "Depends"});
    QCOMPARE(fields.exitCode, 0);
    QVERIFY(fields.out.startsWith("Package: corvantis\n"));
    const QString depends = QString::fromLocal8Bit(fields.out).section("Depends:", 1).simplified();
    for (const char* package :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
          "libqt6svg6", "qt6-qpa-plugins"})
        QVERIFY2(depends.contains(QRegularExpression(
                     QString("(^|, )%1( \\(|,|$)").arg(QRegularExpression::escape(package)))),
                 qPrintable(package + QString(" missing from: ") + depends));
    // Versions come from the libraries' symbol files, not from a hand-written list.
    QVERIFY2(depends.contains(QRegularExpression("libqt6core6 \\(>= 6\\.")), qPrintable(depends));
}

void PackageTest::recommendsOpenerAndWaylandPlugin()
{
    const CommandRun fields = run("dpkg-deb", {"--field", m_package, "Recommends"});
    QCOMPARE(fields.exitCode, 0);
    // Asked for one field, dpkg-deb prints its value alone.
    const QStringList recommends = QString::fromLocal8Bit(fields.out).simplified().split(", ");
    QVERIFY2(recommends.contains("xdg-utils"), fields.out.constData());
    QVERIFY2(recommends.contains("qt6-wayland"), fields.out.constData());
}

void PackageTest::validatorsFindNoErrors_data()
{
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
    QTest::newRow("package") << "lintian"
                             << QStringList{"--fail-on", "error", "--tag-display-limit", "0"}
                             << "lintian";
}

void PackageTest::validatorsFindNoErrors()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, package);
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + " is missing (Debian package " + package + "): not validated"));
    if (tool == "lintian")
        arguments << m_package;

    const CommandRun validation = run(tool, arguments, 300000);
    qInfo().noquote() << tool << "says:" << QString::fromLocal8Bit(validation.out);
    QVERIFY2(validation.exitCode == 0, validation.out.constData());
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
