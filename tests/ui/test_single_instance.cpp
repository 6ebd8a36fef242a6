// One panel per session, in one process: the later "launch" runs on a thread of its own,
// since it waits for the first one's answer while the first needs its event loop to give it.

#include "app/single_instance.h"

#include "platform/platform.h"

#include "support/files.h"
#include "support/process_end.h"
#include "support/timeouts.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

using namespace std::chrono_literals;

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_folder;
    QString lockFile() const { return m_folder.filePath(u"panel.lock"_qs); }
    QString serverName() const { return m_folder.filePath(u"panel.socket"_qs); }

    // Leaves a lock file as a panel with the process id `pid` would have left it.
    void writeLockOf(qint64 pid) const
    {
        QByteArray contents;
        {
            QLockFile real(lockFile());
            QVERIFY(real.tryLock(0));
            contents = fixture::readAll(lockFile());
        }
        contents = QByteArray::number(pid) + contents.mid(contents.indexOf('\n'));
        QVERIFY(fixture::writeFile(lockFile(), contents));
    }

    // A later launch, from another thread: whether it found the first and was answered.
    std::future<bool> laterLaunch() const
    {
        return std::async(std::launch::async, [lock = lockFile(), name = serverName()] {
            SingleInstance later(lock, name);
            return !later.isFirst() && later.bringFirstToFront();
        });
    }

private Q_SLOTS:
    void laterLaunchRestoresAndActivatesTheFirstWindow_data()
    {
        QTest::addColumn<bool>("inTheTray");
        QTest::newRow("minimised") << false;
        QTest::newRow("hidden in the tray") << true;
    }
    void laterLaunchRestoresAndActivatesTheFirstWindow()
    {
        QFETCH(bool, inTheTray);
        SingleInstance first(lockFile(), serverName());
        QVERIFY(first.isFirst());
        QWidget panel;
        panel.resize(580, 460);
        first.setWindow(&panel);
        panel.showMinimized();
        if (inTheTray)
            panel.hide();
        QWidget other;
        other.resize(200, 200);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        auto asked = laterLaunch();
        QTRY_VERIFY(asked.wait_for(0ms) == std::future_status::ready);
        QVERIFY(asked.get());
        QTRY_VERIFY(panel.isActiveWindow());
        QVERIFY(panel.isVisible());
        QVERIFY(!(panel.windowState() & Qt::WindowMinimized));
    }

    // Once the first panel has gone, the next launch is the first again.
    void lockIsFreedWithThePanel()
    {
        {
            SingleInstance first(lockFile(), serverName());
            QVERIFY(first.isFirst());
            SingleInstance second(lockFile(), serverName());
            QVERIFY(!second.isFirst());
        }
        SingleInstance next(lockFile(), serverName());
        QVERIFY(next.isFirst());
    }

    // A lock left by a panel that is gone, or whose process id now belongs to another
    // program, is taken over; one whose owner is this program, alive, is not.
    void staleLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("owner has ended") << u"ended"_qs << true;
        QTest::newRow("its id is another program's") << u"other program"_qs << true;
        QTest::newRow("owner runs") << u"this program"_qs << false;
    }
    void staleLockIsTakenOver()
    {
        QFETCH(QString, owner);
        QFETCH(bool, takenOver);
        QProcess program;
        qint64 pid = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
        if (owner != u"this program")
            QSKIP("its stand-in owners are the Unix tools true and sleep");
#endif
        if (owner == u"ended") {
            program.start(u"true"_qs, QStringList());
            QVERIFY(program.waitForStarted());
            pid = program.processId();
            // Reaped: nothing runs under that id any more.
            QVERIFY(fixture::waitForEnd(program, fixture::scaledTimeout(30000)));
        } else if (owner == u"other program") {
            program.start(u"sleep"_qs, {u"60"_qs});
            QVERIFY(program.waitForStarted());
            pid = program.processId();
        }
        writeLockOf(pid);

        SingleInstance launch(lockFile(), serverName());
        QCOMPARE(launch.failure(), std::nullopt);
        QCOMPARE(launch.isFirst(), takenOver);
        program.kill();
        QVERIFY(fixture::waitForEnd(program, fixture::scaledTimeout(30000)));
        if (!takenOver)
            QFile::remove(lockFile());
    }

#ifdef Q_OS_UNIX
    // The owners and modes of the Unix lock folder: Windows keeps the lock in the user's own
    // temporary folder, which no other user can write to.
    // A lock of another user's, where only this user's panel could have put one, is a
    // trap: the launch fails rather than count it as a running panel.
    void squattedLockFails()
    {
        bool isUid = false;
        const int otherUid = qEnvironmentVariableIntValue("ARDELO_SANDBOX_OTHER_UID", &isUid);
        if (!isUid)
            QSKIP("needs a second user: the test sandbox maps one only when started as root");
        writeLockOf(QCoreApplication::applicationPid());
        QCOMPARE(::chown(QFile::encodeName(lockFile()).constData(), otherUid, otherUid), 0);
        SingleInstance launch(lockFile(), serverName());
        QVERIFY(!launch.isFirst());
        QVERIFY(launch.failure());
        QVERIFY2(launch.failure()->contains(u"another user"_qs), qPrintable(*launch.failure()));
        QFile::remove(lockFile());
    }

    // Without a runtime folder the lock goes into a folder of the panel's own under the
    // temporary folder, which must be this user's alone; one that is not ends the launch
    // with a message and status 1.
    void lockFolderWithoutARuntimeFolder_data()
    {
        QTest::addColumn<QString>("found"); // what is found under the folder's name
        QTest::addColumn<bool>("usable");
        QTest::newRow("nothing: made for this user") << u"nothing"_qs << true;
        QTest::newRow("this user's, closed") << u"closed"_qs << true;
        QTest::newRow("open to others") << u"open"_qs << false;
        QTest::newRow("a link to a closed folder") << u"link"_qs << false;
        QTest::newRow("a file") << u"file"_qs << false;
        QTest::newRow("another user's") << u"other user"_qs << false;
    }
    void lockFolderWithoutARuntimeFolder()
    {
        QFETCH(QString, found);
        QFETCH(bool, usable);
        QTemporaryDir temporary;
        const QString folder = temporary.filePath(u"ardelo-validator-%1"_qs.arg(::geteuid()));
        const QByteArray name = QFile::encodeName(folder);
        if (found == u"closed" || found == u"open" || found == u"other user")
            QCOMPARE(::mkdir(name.constData(), found == u"open" ? 0777 : 0700), 0);
        if (found == u"open")
            QCOMPARE(::chmod(name.constData(), 0777), 0);
        if (found == u"link") {
            QVERIFY(QDir().mkdir(temporary.filePath(u"elsewhere"_qs)));
            QVERIFY(QFile::setPermissions(temporary.filePath(u"elsewhere"_qs),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
            QVERIFY(QFile::link(temporary.filePath(u"elsewhere"_qs), folder));
        }
        if (found == u"file")
            QVERIFY(fixture::writeFile(folder, "x"));
        if (found == u"other user") {
            bool isUid = false;
            const int otherUid = qEnvironmentVariableIntValue("ARDELO_SANDBOX_OTHER_UID", &isUid);
            if (!isUid)
                QSKIP("needs a second user: the test sandbox maps one only when started as root");
            QCOMPARE(::chown(name.constData(), otherUid, otherUid), 0);
        }

        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const auto names = platform::singleInstanceNames(u"ardelo-validator"_qs);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemporary);
        QCOMPARE(bool(names), usable);
        if (usable) {
            QCOMPARE(QFileInfo(names->lockFile).absolutePath(), folder);
            struct stat status
            {
            };
            QCOMPARE(::lstat(name.constData(), &status), 0);
            QVERIFY(S_ISDIR(status.st_mode));
            QCOMPARE(status.st_mode & 0777, 0700u);
            return;
        }
        QVERIFY2(names.error().contains(folder), qPrintable(names.error()));

        // The panel itself ends before anything else, with the reason on standard error.
        QProcess panel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"XDG_RUNTIME_DIR"_qs);
        environment.insert(u"TMPDIR"_qs, temporary.path());
        environment.insert(u"HOME"_qs, temporary.filePath(u"home"_qs));
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        panel.setProcessEnvironment(environment);
        panel.start(QStringLiteral(PANEL_BINARY), QStringList());
        if (!panel.waitForFinished(fixture::scaledTimeout(30000))) {
            panel.kill();
            panel.waitForFinished();
            QFAIL("the panel started with a lock folder that is not this user's alone");
        }
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 1);
        const QByteArray errors = panel.readAllStandardError();
        QVERIFY2(errors.contains("not started") && errors.contains(name), errors.constData());
    }
#endif

    // A first panel without a window yet (still starting up) still answers.
    void answeredBeforeTheWindowExists()
    {
        SingleInstance first(lockFile(), serverName());
        QVERIFY(first.isFirst());
        auto asked = laterLaunch();
        QTRY_VERIFY(asked.wait_for(0ms) == std::future_status::ready);
        QVERIFY(asked.get());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
