// An update killed at any moment leaves the old or the new verified executable in place,
// never a part of one, and nothing that keeps the next update from succeeding.

#include "support/files.h"
#include "support/temp_home.h"
#include "support/update_service.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <thread>

using namespace fixture;

namespace {

constexpr qint64 _buildSize = 96 * 1024 * 1024;

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / sizeof(quint32));
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

} // namespace

class TestUpdateKill : public QObject
{
    Q_OBJECT
    QTemporaryDir m_builds;
    QTemporaryDir m_served;
    std::unique_ptr<ServiceDouble> m_service;
    QByteArray m_oldHash;
    QByteArray m_newHash;

    QString oldBuild() const { return m_builds.filePath(QStringLiteral("old")); }

    void startRunner(QProcess &runner, const TempHome &)
    {
        runner.setProcessChannelMode(QProcess::ForwardedChannels);
        runner.start(QStringLiteral(UPDATE_RUNNER),
                     {m_service->baseUrl().toString(), QString::fromLatin1(publicKeyLine())});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(writeRandomFile(oldBuild(), _buildSize));
        const QString newBuild = m_served.filePath(QStringLiteral("KestavoWindows"));
        QVERIFY(writeRandomFile(newBuild, _buildSize));
        QVERIFY(sign(m_served.path()));
        QVERIFY(
            writeFile(m_served.filePath(QStringLiteral("lastUpdate.txt")), "2020-01-01T00:00:00Z"));
        m_oldHash = sha256Of(oldBuild());
        m_newHash = sha256Of(newBuild);
        m_service = std::make_unique<ServiceDouble>(m_served.path());
        QVERIFY(m_service->isListening());
    }

    void killedUpdateLeavesOldOrNew_data()
    {
        QTest::addColumn<bool>("installed");
        // Kill once the download file holds this many bytes; -1: right after the start.
        QTest::addColumn<qint64>("killAt");
        QTest::newRow("at the start") << true << qint64(-1);
        QTest::newRow("download just created") << true << qint64(0);
        QTest::newRow("1 MiB downloaded") << true << qint64(1024 * 1024);
        QTest::newRow("half downloaded") << true << _buildSize / 2;
        QTest::newRow("download complete, being checked or moved") << true << _buildSize;
        QTest::newRow("first install, half downloaded") << false << _buildSize / 2;
        QTest::newRow("first install, download complete") << false << _buildSize;
    }
    void killedUpdateLeavesOldOrNew()
    {
        QFETCH(bool, installed);
        QFETCH(qint64, killAt);
        TempHome home;
        if (installed) {
            QDir().mkpath(home.dataFolder());
            QVERIFY(QFile::copy(oldBuild(), home.executable()));
        }

        QProcess runner;
        startRunner(runner, home);
        QVERIFY(runner.waitForStarted());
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
        QVERIFY(runner.waitForFinished(10000));
        qInfo("killed with the download at %lld bytes (%s)", seen,
              runner.exitStatus() == QProcess::CrashExit ? "killed" : "had already ended");

        const QByteArray hash = sha256Of(home.executable());
        if (installed)
            QVERIFY2(hash == m_oldHash || hash == m_newHash, "the executable is neither build");
        else
            QVERIFY2(!QFileInfo::exists(home.executable()) || hash == m_newHash,
                     "the executable is not the verified build");

        // Whatever the kill left behind, the next update succeeds and installs the new build.
        QProcess again;
        startRunner(again, home);
        QVERIFY(again.waitForFinished(120000));
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(sha256Of(home.executable()), m_newHash);
        QVERIFY(!QFileInfo::exists(home.download()));
    }

    void cleanupTestCase() { m_service.reset(); }
};

QTEST_GUILESS_MAIN(TestUpdateKill)
#include "test_update_kill.moc"
