#include "platform/process_runner.h"
#include "support/await.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

namespace {

Result<QByteArray> run(const QString &program, const QStringList &arguments)
{
    return fixture::await(platform::runTool(program, arguments));
}

} // namespace

class TestProcessRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A tool that is found on the search path but whose start fails in the child:
        // QProcess learns of it only from the event loop, and never emits started.
        QVERIFY(m_tools.isValid());
        QFile tool(m_tools.filePath(u"cannot-start-xyz"_qs));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/no/such/interpreter\n");
        tool.close();
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", QDir::toNativeSeparators(m_tools.path()).toLocal8Bit() +
                            QDir::listSeparator().toLatin1() + qgetenv("PATH"));
    }

    void exitStatusDecides_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::newRow("status 0") << u"true"_qs << QStringList{} << true;
        QTest::newRow("status 1") << u"false"_qs << QStringList{} << false;
        QTest::newRow("missing program") << u"no-such-tool-xyz"_qs << QStringList{} << false;
        QTest::newRow("found, cannot start") << u"cannot-start-xyz"_qs << QStringList{} << false;
    }
    void exitStatusDecides()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QElapsedTimer clock;
        clock.start();
        const auto result = run(program, arguments);
        QCOMPARE(bool(result), ok);
        if (!ok)
            QVERIFY2(result.error().contains(program), qPrintable(result.error()));
        QVERIFY2(clock.elapsed() < 5000, "a failed start must not wait for a time-out");
    }

    void argumentsArePassedWhole()
    {
        // Without a command interpreter, blanks and shell characters stay inside their argument.
        const QStringList arguments{u"%s|"_qs, u"a b"_qs, u"$(echo x);c"_qs};
        const auto result = run(u"printf"_qs, arguments);
        QVERIFY2(result, qPrintable(result.error()));
        QCOMPARE(*result, QByteArray("a b|$(echo x);c|"));
    }

    void aToolThatNeverEndsIsKilled()
    {
        // The limit is the product's seam for the 30 s bound; the tool would run for an hour.
        QElapsedTimer clock;
        clock.start();
        const auto result = fixture::await(
            platform::runTool(u"sleep"_qs, {u"3600"_qs}, {0}, std::chrono::milliseconds(300)));
        QVERIFY(!result);
        QVERIFY2(result.error().contains(u"did not end within 300 ms and was killed"_qs),
                 qPrintable(result.error()));
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY2(clock.elapsed() < 30000, "the tool was not killed at its limit");
    }

private:
    QTemporaryDir m_tools;
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_process_runner.moc"
