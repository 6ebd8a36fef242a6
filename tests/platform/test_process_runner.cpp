#include "platform/process_runner.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoroTask>

namespace {

platform::ToolResult run(const QString &program, const QStringList &arguments)
{
    return QCoro::waitFor(platform::runTool(program, arguments));
}

} // namespace

class TestProcessRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exitStatusDecides_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::newRow("status 0") << u"true"_qs << QStringList{} << true;
        QTest::newRow("status 1") << u"false"_qs << QStringList{} << false;
        QTest::newRow("missing program") << u"no-such-tool-xyz"_qs << QStringList{} << false;
    }
    void exitStatusDecides()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QElapsedTimer clock;
        clock.start();
        const auto result = run(program, arguments);
        QCOMPARE(result.ok, ok);
        QVERIFY(result.description.contains(program));
        QVERIFY2(clock.elapsed() < 5000, "a failed start must not wait for a time-out");
    }

    void argumentsArePassedWhole()
    {
        // Without a command interpreter, blanks and shell characters stay inside their argument.
        const QStringList arguments{u"%s|"_qs, u"a b"_qs, u"$(echo x);c"_qs};
        const auto result = run(u"printf"_qs, arguments);
        QVERIFY(result.ok);
        QCOMPARE(result.output, QByteArray("a b|$(echo x);c|"));
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_process_runner.moc"
