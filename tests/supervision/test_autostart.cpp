// `ardelo-validator --autostart on|off`, as a user runs it: the panel's own binary, here
// copied under a path that needs quoting, writes or removes the user's autostart entry,
// which the desktop's own validator accepts, and starts nothing else.

#include "support/files.h"
#include "support/timeouts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    // The exit code, or -1 when the process is reported as not having exited normally, a value
    // none of the tests expects.
    int status;
    QByteArray output;
};

// An empty configHome means that XDG_CONFIG_HOME is unset, not set to nothing. It has to be
// removed explicitly, because the environment starts as a copy of the caller's, which may carry
// one.
Run runPanel(const QString &program, const QStringList &arguments, const QString &home,
             const QString &configHome)
{
    QProcess panel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_qs, home);
    if (configHome.isEmpty())
        environment.remove(u"XDG_CONFIG_HOME"_qs);
    else
        environment.insert(u"XDG_CONFIG_HOME"_qs, configHome);
    // No display at all: the switch must not need one.
    environment.remove(u"DISPLAY"_qs);
    // A platform such as offscreen, inherited from the test run, would hide a need for a display.
    environment.remove(u"QT_QPA_PLATFORM"_qs);
    panel.setProcessEnvironment(environment);
    // Errors and ordinary output arrive in one stream, so the tests can look for a message without
    // knowing which one it was written to.
    panel.setProcessChannelMode(QProcess::MergedChannels);
    panel.start(program, arguments);
    if (!panel.waitForFinished(fixture::scaledTimeout(30000)))
        panel.kill();
    return {panel.exitStatus() == QProcess::NormalExit ? panel.exitCode() : -1, panel.readAll()};
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void switchWritesAndRemovesTheEntry_data()
    {
        QTest::addColumn<bool>("ownConfigHome");
        QTest::newRow("XDG_CONFIG_HOME set") << true;
        QTest::newRow("default ~/.config") << false;
    }
    void switchWritesAndRemovesTheEntry()
    {
        QFETCH(bool, ownConfigHome);
        QTemporaryDir root;
        const QString home = root.filePath(u"home"_qs);
        const QString configHome = ownConfigHome ? root.filePath(u"my config"_qs) : QString();
        // The entry is expected under the configuration folder if one is set, and otherwise under
        // .config in the home folder; both lie inside the temporary root, away from the real
        // user's entries.
        const QString entry = (ownConfigHome ? configHome : home + u"/.config"_qs) +
                              u"/autostart/ardelo-validator.desktop"_qs;
        // Both the folder and the file name contain a space, so an unquoted Exec value would be
        // split into several words.
        const QString program = root.filePath(u"Program Files/ardelo validator"_qs);
        QVERIFY(QDir().mkpath(home));
        // QFile::copy does not create missing folders, so the program's folder has to exist first.
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QVERIFY(QFile::copy(QStringLiteral(PANEL_BINARY), program));

        const Run on = runPanel(program, {u"--autostart"_qs, u"on"_qs}, home, configHome);
        QVERIFY2(on.status == 0, on.output.constData());
        QVERIFY(QFile::exists(entry));
        QProcess validate;
        validate.start(u"desktop-file-validate"_qs, {entry});
        QVERIFY(validate.waitForFinished());
        // Any output counts as a failure too, so a mere warning that leaves the exit code at 0 is
        // caught.
        QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(),
                 fixture::readAll(entry).constData());
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(u"Desktop Entry"_qs);
        QCOMPARE(desktop.value(u"Type"_qs).toString(), u"Application"_qs);
        // Compares the raw line, since QSettings would strip the quotes that matter here. The
        // whole line must match: Exec=, then the full path in double quotes, and nothing after it.
        QVERIFY(fixture::readAll(entry).split('\n').contains("Exec=\"" +
                                                             QFile::encodeName(program) + '"'));
        // Switched on twice, it is still one entry.
        QCOMPARE(runPanel(program, {u"--autostart"_qs, u"on"_qs}, home, configHome).status, 0);
        QCOMPARE(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files).size(), 1);

        const Run off = runPanel(program, {u"--autostart"_qs, u"off"_qs}, home, configHome);
        QVERIFY2(off.status == 0, off.output.constData());
        QVERIFY(!QFile::exists(entry));
        // Switching off when there is no entry left is a success as well.
        QCOMPARE(runPanel(program, {u"--autostart"_qs, u"off"_qs}, home, configHome).status, 0);
    }

    void switchRefusesAPathWithALineBreak_data()
    {
        QTest::addColumn<QString>("folder");
        // The slashes in the text make nested folders, and the line feeds become part of a
        // folder's name. Written out unescaped, the path would put Name and Exec lines of its own
        // into the entry.
        QTest::newRow("line feed") << u"x\nName=Evil\nExec=/bin/sh"_qs;
        QTest::newRow("carriage return") << u"x\rExec=/bin/sh"_qs;
    }
    void switchRefusesAPathWithALineBreak()
    {
        // A path that would end the Exec line and add keys of its own is never written.
        QFETCH(QString, folder);
        QTemporaryDir root;
        const QString program = root.filePath(folder + u"/ardelo-validator"_qs);
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QVERIFY(QFile::copy(QStringLiteral(PANEL_BINARY), program));
        // The root serves as home and as configuration folder, so an entry would appear directly
        // under its autostart folder, where the last check looks.
        const Run run = runPanel(program, {u"--autostart"_qs, u"on"_qs}, root.path(), root.path());
        QCOMPARE(run.status, 1);
        QVERIFY2(run.output.contains("line break"), run.output.constData());
        QVERIFY(!QFile::exists(root.filePath(u"autostart/ardelo-validator.desktop"_qs)));
    }

    void switchRefusesOtherValues()
    {
        QTemporaryDir root;
        const Run run = runPanel(QStringLiteral(PANEL_BINARY), {u"--autostart"_qs, u"yes"_qs},
                                 root.path(), root.path());
        // A bad argument exits with 2, apart from the 1 given for a path that cannot be written.
        QCOMPARE(run.status, 2);
        QVERIFY(run.output.contains("on or off"));
        QVERIFY(!QFile::exists(root.filePath(u"autostart/ardelo-validator.desktop"_qs)));
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
