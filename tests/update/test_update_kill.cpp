// An update killed at any moment leaves the old or the new verified executable in place,
// never a part of one: with its own signature beside it, or with one that does not match,
// which the next start installs anew. Nothing it leaves keeps the next update from
// succeeding, and that one keeps the old build as the previous one.

#include "install/installed_build.h"

#include "support/await.h"
#include "support/files.h"
#include "support/process_end.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace fixture;

namespace {

constexpr qint64 _buildSize = 96 * 1024 * 1024;
constexpr qint64 _oldSigned = 1700000000;
constexpr qint64 _newSigned = 1750000000;

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

} // namespace

// An old build installed with its signature and a newer one served, both of one size.
struct Releases
{
    QTemporaryDir builds;
    QTemporaryDir served;
    std::unique_ptr<ServiceDouble> service;
    QByteArray oldHash;
    QByteArray newHash;

    QString oldBuild() const { return builds.filePath(QStringLiteral("KestavoWindows")); }
    QString oldSignature() const { return oldBuild() + QStringLiteral(".minisig"); }
    QString newBuild() const { return served.filePath(QStringLiteral("KestavoWindows")); }
    QString newSignature() const { return newBuild() + QStringLiteral(".minisig"); }

    bool make(qint64 size)
    {
        if (!writeRandomFile(oldBuild(), size) ||
            !sign(builds.path(), QStringLiteral("KestavoWindows"), signedAt(_oldSigned)) ||
            !writeRandomFile(newBuild(), size) ||
            !sign(served.path(), QStringLiteral("KestavoWindows"), signedAt(_newSigned)) ||
            !writeFile(served.filePath(QStringLiteral("lastUpdate.txt")), "2020-01-01T00:00:00Z"))
            return false;
        oldHash = sha256Of(oldBuild());
        newHash = sha256Of(newBuild());
        service = std::make_unique<ServiceDouble>(served.path());
        return service->isListening();
    }

    void startRunner(QProcess &runner, const QString &endAfterStep = {}) const
    {
        runner.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{service->baseUrl().toString(), QString::fromLatin1(publicKeyLine())};
        if (!endAfterStep.isEmpty())
            arguments.append(endAfterStep);
        runner.start(QStringLiteral(UPDATE_RUNNER), arguments);
    }
};

class TestUpdateKill : public QObject
{
    Q_OBJECT
    // Large enough to be caught in the middle of the download.
    Releases m_large;
    // For the kills after a named step, where the size does not matter.
    Releases m_small;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_large.make(_buildSize));
        QVERIFY(m_small.make(256 * 1024));
    }

    void killedUpdateLeavesOldOrNew_data()
    {
        QTest::addColumn<bool>("installed");
        // Kill once the download file holds this many bytes; -1: right after the start.
        QTest::addColumn<qint64>("killAt");
        // Or, when named, the process ends on the spot right after that step of the install.
        QTest::addColumn<QString>("step");
        QTest::newRow("at the start") << true << qint64(-1) << QString();
        QTest::newRow("download just created") << true << qint64(0) << QString();
        QTest::newRow("1 MiB downloaded") << true << qint64(1024 * 1024) << QString();
        QTest::newRow("half downloaded") << true << _buildSize / 2 << QString();
        QTest::newRow("download complete, being checked or moved")
            << true << _buildSize << QString();
        QTest::newRow("first install, half downloaded") << false << _buildSize / 2 << QString();
        QTest::newRow("first install, download complete") << false << _buildSize << QString();
        for (const char *step : {"signature written", "previous deleted",
                                 "previous executable kept", "previous signature kept",
                                 "untried marked", "signature replaced", "executable replaced"})
            QTest::addRow("after: %s", step) << true << qint64(-2) << QString::fromUtf8(step);
        for (const char *step : {"signature written", "signature replaced"})
            QTest::addRow("first install, after: %s", step)
                << false << qint64(-2) << QString::fromUtf8(step);
    }
    void killedUpdateLeavesOldOrNew()
    {
        QFETCH(bool, installed);
        QFETCH(qint64, killAt);
        QFETCH(QString, step);
        const Releases &releases = step.isEmpty() ? m_large : m_small;
        TempHome home;
        const InstallPaths paths = InstallPaths::beside(home.executable());
        if (installed) {
            QDir().mkpath(home.dataFolder());
            QVERIFY(QFile::copy(releases.oldBuild(), home.executable()));
            QVERIFY(QFile::copy(releases.oldSignature(), paths.signature));
        }

        QProcess runner;
        releases.startRunner(runner, step);
        QVERIFY(runner.waitForStarted());
        if (!step.isEmpty()) {
            QVERIFY(waitForEnd(runner, fixture::scaledTimeout(120000)));
            QCOMPARE(runner.exitCode(), 137);
        } else {
            QElapsedTimer clock;
            clock.start();
            qint64 seen = -1;
            if (killAt >= 0) {
                // Polled without the event loop: the runner is another process and needs none.
                while (runner.state() == QProcess::Running && clock.elapsed() < 60000) {
                    seen = sizeOf(home.download());
                    if (seen >= killAt)
                        break;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            runner.kill();
            QVERIFY(waitForEnd(runner, fixture::scaledTimeout(10000)));
            qInfo("killed with the download at %lld bytes (%s)", seen,
                  runner.exitStatus() == QProcess::CrashExit ? "killed" : "had already ended");
        }

        const QByteArray hash = sha256Of(home.executable());
        if (installed)
            QVERIFY2(hash == releases.oldHash || hash == releases.newHash,
                     "the executable is neither build");
        else
            QVERIFY2(!QFileInfo::exists(home.executable()) || hash == releases.newHash,
                     "the executable is not the verified build");
        // What the next start finds: a pair that verifies, or a state that it repairs by
        // installing anew; never a build it would launch unverified.
        const auto found = await(checkInstalledBuild(paths, publicKeyLine()));
        const QList<InstalledState> acceptable =
            installed ? QList{InstalledState::Verified, InstalledState::Broken}
                      : QList{InstalledState::Missing, InstalledState::Verified};
        QVERIFY2(acceptable.contains(found.state), qPrintable(found.reason));

        // Whatever the kill left behind, the next update succeeds and installs the new build.
        QProcess again;
        releases.startRunner(again);
        QVERIFY(waitForEnd(again, fixture::scaledTimeout(120000)));
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(sha256Of(home.executable()), releases.newHash);
        QVERIFY(!QFileInfo::exists(home.download()));
        QVERIFY(!QFileInfo::exists(paths.signatureDownload));
        QCOMPARE(await(checkInstalledBuild(paths, publicKeyLine())).state,
                 InstalledState::Verified);
        // The build it replaced is kept, with its signature, to go back to.
        if (installed) {
            // Unless the killed one had already put the new build in place and kept the old.
            const QByteArray previousHash = sha256Of(paths.previous);
            if (hash == releases.oldHash)
                QCOMPARE(previousHash, releases.oldHash);
            else
                QVERIFY(previousHash == releases.oldHash || previousHash == releases.newHash);
            const auto previous =
                await(verifyFileAgainst(paths.previous, paths.previousSignature, publicKeyLine()));
            QVERIFY2(previous, qPrintable(previous.error()));
            QVERIFY(QFileInfo::exists(paths.untried));
        } else {
            QVERIFY(!QFileInfo::exists(paths.previous));
        }
    }

    void killedRestoreLeavesOldOrNew_data()
    {
        QTest::addColumn<QString>("step");
        for (const char *step : {"previous copied", "signature restored", "executable restored"})
            QTest::addRow("after: %s", step) << QString::fromUtf8(step);
    }
    void killedRestoreLeavesOldOrNew()
    {
        // The new build installed over the old one, which is kept as the previous build.
        QFETCH(QString, step);
        TempHome home;
        const InstallPaths paths = InstallPaths::beside(home.executable());
        QDir().mkpath(home.dataFolder());
        const Releases &releases = m_small;
        QVERIFY(QFile::copy(releases.newBuild(), paths.executable));
        QVERIFY(QFile::copy(releases.newSignature(), paths.signature));
        QVERIFY(QFile::copy(releases.oldBuild(), paths.previous));
        QVERIFY(QFile::copy(releases.oldSignature(), paths.previousSignature));

        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList arguments{QStringLiteral("--restore"),
                                    QString::fromLatin1(publicKeyLine())};
        runner.start(QStringLiteral(UPDATE_RUNNER), arguments + QStringList{step});
        QVERIFY(waitForEnd(runner, fixture::scaledTimeout(120000)));
        QCOMPARE(runner.exitCode(), 137);

        const QByteArray hash = sha256Of(paths.executable);
        QVERIFY2(hash == releases.oldHash || hash == releases.newHash,
                 "the executable is neither build");
        const auto found = await(checkInstalledBuild(paths, publicKeyLine()));
        QVERIFY2(found.state == InstalledState::Verified || found.state == InstalledState::Broken,
                 qPrintable(found.reason));
        // The previous pair is only read: another restore still finds it whole.
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(QStringLiteral(UPDATE_RUNNER), arguments);
        QVERIFY(waitForEnd(again, fixture::scaledTimeout(120000)));
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(sha256Of(paths.executable), releases.oldHash);
        QCOMPARE(await(checkInstalledBuild(paths, publicKeyLine())).state,
                 InstalledState::Verified);
    }

    void cleanupTestCase()
    {
        m_large.service.reset();
        m_small.service.reset();
    }
};

QTEST_GUILESS_MAIN(TestUpdateKill)
#include "test_update_kill.moc"
