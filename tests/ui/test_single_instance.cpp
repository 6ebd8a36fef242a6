// One panel per user, in one process: a later "launch" of the same session runs on a thread
// of its own, since it waits for the first one's answer while the first needs its event loop
// to give it; one of another session shares only the account's lock with the first.

#include "app/single_instance.h"

#include "platform/platform.h"

#include "support/files.h"
#include "support/process_end.h"
#include "support/timeouts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_WIN
#include "support/host_programs.h"

#include <QStandardPaths>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

// Gives the file or folder `path` to the second user that the test sandbox maps, as a file
// planted by another user would be; false, with the reason, when there is none. Under Wine
// a file of another Unix user shows an owner SID that is not this user's (the anonymous
// logon's), and only the Linux side can make one.
bool giveToAnotherUser(const QString &path)
{
    bool isUid = false;
    const int otherUid = qEnvironmentVariableIntValue("ARDELO_SANDBOX_OTHER_UID", &isUid);
    if (!isUid) {
        qInfo("no second user: the test sandbox maps one only when started as root");
        return false;
    }
#ifdef Q_OS_WIN
    const auto [status, output] = fixture::host::run(u"chown"_qs, {QString::number(otherUid), path},
                                                     QString(), fixture::scaledTimeout(30000));
    if (status != 0)
        qInfo("chown %s: %s", qPrintable(path), output.constData());
    return status == 0;
#else
    return ::chown(QFile::encodeName(path).constData(), otherUid, otherUid) == 0;
#endif
}

// Gives `path` back to this user, whose its folder `reference` is.
void giveBack(const QString &path, const QString &reference)
{
#ifdef Q_OS_WIN
    fixture::host::run(u"chown"_qs, {u"--reference"_qs, reference, path}, QString(),
                       fixture::scaledTimeout(30000));
#else
    Q_UNUSED(reference);
    QCOMPARE(::chown(QFile::encodeName(path).constData(), ::geteuid(), ::getegid()), 0);
#endif
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_folder;
    // The names of the panel's session, or of another session of the same account.
    platform::SingleInstanceNames names(const QString &session = u"1"_qs) const
    {
        return {m_folder.filePath(u"panel.lock"_qs),
                m_folder.filePath(u"panel-s%1.lock"_qs.arg(session)),
                m_folder.filePath(u"panel-s%1.socket"_qs.arg(session))};
    }
    platform::SingleInstanceNames anotherSession() const { return names(u"2"_qs); }

    // Leaves the lock file `lockFile` as a panel with the process id `pid` would have left it.
    static void writeLockOf(const QString &lockFile, qint64 pid)
    {
        QByteArray contents;
        {
            QLockFile real(lockFile);
            QVERIFY(real.tryLock(0));
            contents = fixture::readAll(lockFile);
        }
        contents = QByteArray::number(pid) + contents.mid(contents.indexOf('\n'));
        QVERIFY(fixture::writeFile(lockFile, contents));
    }

    // A later launch of the first one's session, from another thread: whether it found the
    // first and was answered.
    std::future<bool> laterLaunch() const
    {
        return std::async(std::launch::async, [names = names()] {
            SingleInstance later(names);
            return !later.isFirst() && !later.isOpenInAnotherSession() && later.bringFirstToFront();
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
        SingleInstance first(names());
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
            SingleInstance first(names());
            QVERIFY(first.isFirst());
            SingleInstance second(names());
            QVERIFY(!second.isFirst());
            QVERIFY(!second.isOpenInAnotherSession());
        }
        SingleInstance next(names());
        QVERIFY(next.isFirst());
    }

    // The account has one panel, whatever the session: a launch in another session while it
    // runs neither becomes a panel nor counts as a failure, and leaves that session's lock
    // free, so that the session's next launch is told the same at once. Once the panel has
    // gone, a launch of the other session is the panel.
    void launchInAnotherSessionIsRefused()
    {
        {
            SingleInstance first(names());
            QVERIFY(first.isFirst());
            for (int launch = 0; launch < 2; ++launch) {
                SingleInstance other(anotherSession());
                QCOMPARE(other.failure(), std::nullopt);
                QVERIFY(!other.isFirst());
                QVERIFY(other.isOpenInAnotherSession());
            }
            QLockFile otherSessionLock(anotherSession().sessionLockFile);
            QVERIFY(otherSessionLock.tryLock(0));
        }
        SingleInstance other(anotherSession());
        QVERIFY(other.isFirst());
        QVERIFY(!other.isOpenInAnotherSession());
    }

    // What such a launch shows the operator: a box titled as the panel, closed by its button.
    void anotherSessionsPanelIsNamedInABox()
    {
        QString title;
        QString text;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(50);
        showOpenInAnotherSession();
        QCOMPARE(title, u"Ardelo Validator"_qs);
        QCOMPARE(text, u"Ardelo Validator ya está abierto en otra sesión de este usuario."_qs);
        QCOMPARE(openInAnotherSessionText(), text);
    }

    // A lock left by a panel that is gone, or whose process id now belongs to another
    // program, is taken over, the session's and the account's alike; one whose owner is this
    // program, alive, is not: held as the session's lock it is this session's panel, held
    // as the account's alone, another session's.
    void staleLockIsTakenOver_data()
    {
        QTest::addColumn<bool>("accounts"); // which lock is left: the account's or the session's
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("found");
        for (const bool accounts : {false, true}) {
            const char *lock = accounts ? "account's lock" : "session's lock";
            QTest::addRow("%s, owner has ended", lock) << accounts << u"ended"_qs << u"none"_qs;
            QTest::addRow("%s, its id is another program's", lock)
                << accounts << u"other program"_qs << u"none"_qs;
            QTest::addRow("%s, owner runs", lock)
                << accounts << u"this program"_qs
                << (accounts ? u"another session's"_qs : u"this session's"_qs);
            // Left empty by a panel ended between the lock's creation and its write.
            QTest::addRow("%s, names nobody since long", lock)
                << accounts << u"nobody, long"_qs << u"none"_qs;
            // Just made by a panel that is writing it now.
            QTest::addRow("%s, names nobody yet", lock)
                << accounts << u"nobody, now"_qs
                << (accounts ? u"another session's"_qs : u"this session's"_qs);
        }
    }
    void staleLockIsTakenOver()
    {
        QFETCH(bool, accounts);
        QFETCH(QString, owner);
        QFETCH(QString, found);
        QProcess program;
        qint64 pid = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
        if (owner == u"ended" || owner == u"other program")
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
        const QString lockFile = accounts ? names().accountLockFile : names().sessionLockFile;
        if (owner.startsWith(u"nobody")) {
            QVERIFY(fixture::writeFile(lockFile, QByteArray()));
            if (owner == u"nobody, long") {
                QFile file(lockFile);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                         QFileDevice::FileModificationTime));
            }
        } else {
            writeLockOf(lockFile, pid);
        }

        {
            SingleInstance launch(names());
            QCOMPARE(launch.failure(), std::nullopt);
            QCOMPARE(launch.isFirst(), found == u"none");
            QCOMPARE(launch.isOpenInAnotherSession(), found == u"another session's");
        }
        program.kill();
        QVERIFY(fixture::waitForEnd(program, fixture::scaledTimeout(30000)));
        QFile::remove(lockFile);
    }

    // A lock of another user's, or one in a folder of another user's, where only this user's
    // panel could have put one, is a trap: the launch fails rather than count it as a
    // running panel.
    void squattedLockFails_data()
    {
        QTest::addColumn<QString>("squatted");
        QTest::newRow("the session's lock") << u"session"_qs;
        QTest::newRow("the account's lock") << u"account"_qs;
        QTest::newRow("the locks' folder") << u"folder"_qs;
    }
    void squattedLockFails()
    {
        QFETCH(QString, squatted);
        const QString lockFile =
            squatted == u"account" ? names().accountLockFile : names().sessionLockFile;
        writeLockOf(lockFile, QCoreApplication::applicationPid());
        const QString given = squatted == u"folder" ? m_folder.path() : lockFile;
        if (!giveToAnotherUser(given))
            QSKIP("needs a second user: the test sandbox maps one only when started as root");
        std::optional<QString> failure;
        {
            SingleInstance launch(names());
            QVERIFY(!launch.isFirst());
            failure = launch.failure();
        }
        giveBack(given, QFileInfo(m_folder.path()).absolutePath());
        QFile::remove(lockFile);
        QVERIFY(failure);
        QVERIFY2(failure->contains(u"another user"_qs), qPrintable(*failure));
        QVERIFY2(failure->contains(QDir::toNativeSeparators(lockFile)) ||
                     failure->contains(lockFile),
                 qPrintable(*failure));
    }

#ifdef Q_OS_UNIX
    // The sessions' names and the lock folder on Unix; Windows' folder is tried below.
    // Every session of the account has the same account's lock, beside its own session's
    // lock and socket.
    void sessionsShareTheAccountsLock()
    {
        const QByteArray saved = qgetenv("XDG_SESSION_ID");
        qputenv("XDG_SESSION_ID", "4");
        const auto first = platform::singleInstanceNames(u"ardelo-validator"_qs);
        qputenv("XDG_SESSION_ID", "c2");
        const auto second = platform::singleInstanceNames(u"ardelo-validator"_qs);
        qunsetenv("XDG_SESSION_ID");
        const auto none = platform::singleInstanceNames(u"ardelo-validator"_qs);
        qputenv("XDG_SESSION_ID", saved);
        QVERIFY(first && second && none);
        QCOMPARE(second->accountLockFile, first->accountLockFile);
        QCOMPARE(none->accountLockFile, first->accountLockFile);
        const QStringList sessions{first->sessionLockFile, second->sessionLockFile,
                                   none->sessionLockFile, first->accountLockFile};
        QCOMPARE(QSet<QString>(sessions.begin(), sessions.end()).size(), 4);
        QVERIFY(first->serverName != second->serverName);
        QVERIFY(first->serverName != none->serverName);
        QVERIFY(first->sessionLockFile.endsWith(u"-s4.lock"_qs));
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
            QCOMPARE(QFileInfo(names->accountLockFile).absolutePath(), folder);
            QCOMPARE(QFileInfo(names->sessionLockFile).absolutePath(), folder);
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

#ifdef Q_OS_WIN
    // The locks go into the user's local application data, whatever TMP and TEMP say: a
    // shared C:\Temp is never used, where another user could have made them first. A folder
    // there that is not the user's ends the launch.
    void lockFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<bool>("sharedTemporary"); // TMP and TEMP name C:\Temp
        QTest::addColumn<bool>("squatted");        // the folder found is another user's
        QTest::newRow("the user's own temporary folder") << false << false;
        QTest::newRow("a shared C:\\Temp") << true << false;
        QTest::newRow("the folder is another user's") << false << true;
    }
    void lockFolderIsTheUsersOwn()
    {
        QFETCH(bool, sharedTemporary);
        QFETCH(bool, squatted);
        const QString localData =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString folder = localData + u"/Ardelo/Validator"_qs;
        const QString shared = u"C:/Temp"_qs;
        QVERIFY(QDir().mkpath(shared));
        const QByteArray savedTmp = qgetenv("TMP");
        const QByteArray savedTemp = qgetenv("TEMP");
        if (sharedTemporary) {
            qputenv("TMP", "C:\\Temp");
            qputenv("TEMP", "C:\\Temp");
        }
        auto found = platform::singleInstanceNames(u"ardelo-validator"_qs);
        if (squatted && found) {
            if (!giveToAnotherUser(folder))
                QSKIP("needs a second user: the test sandbox maps one only when started as root");
            found = platform::singleInstanceNames(u"ardelo-validator"_qs);
            giveBack(folder, localData + u"/Ardelo"_qs);
        }
        qputenv("TMP", savedTmp);
        qputenv("TEMP", savedTemp);
        if (squatted) {
            QVERIFY(!found);
            QVERIFY2(found.error().contains(u"another user"_qs) &&
                         found.error().contains(u"Validator"_qs),
                     qPrintable(found.error()));
            return;
        }
        QVERIFY2(found, qPrintable(found ? QString() : found.error()));
        for (const QString &lock : {found->accountLockFile, found->sessionLockFile})
            QVERIFY2(QFileInfo(lock).absolutePath().compare(folder, Qt::CaseInsensitive) == 0,
                     qPrintable(lock));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFileInfo(folder).isSymbolicLink() && !QFileInfo(folder).isJunction());
    }
#endif

    // A first panel without a window yet (still starting up) still answers.
    void answeredBeforeTheWindowExists()
    {
        SingleInstance first(names());
        QVERIFY(first.isFirst());
        auto asked = laterLaunch();
        QTRY_VERIFY(asked.wait_for(0ms) == std::future_status::ready);
        QVERIFY(asked.get());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
