// The rule that keeps an update from installing a build signed before the installed one,
// and the signed timestamp it reads from minisign's trusted comment.

#include "install/installed_build.h"
#include "install/signature.h"

#include <QTest>

#include <optional>

// QTest::addColumn takes only types known to the metatype system, and both tables have
// std::optional<qint64> columns.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const std::optional<qint64> none;

} // namespace

class TestDowngradeRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signedTimestampIsRead_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<std::optional<qint64>>("timestamp");
        QTest::newRow("minisign's default")
            << QByteArray("timestamp:1700000000\tfile:KestavoWindows\thashed")
            << std::optional<qint64>(1700000000);
        // The fields are separated by tabs, and the timestamp counts wherever it stands among
        // them.
        QTest::newRow("not the first field")
            << QByteArray("file:KestavoWindows\ttimestamp:5") << std::optional<qint64>(5);
        QTest::newRow("none") << QByteArray("file:KestavoWindows") << none;
        QTest::newRow("empty number") << QByteArray("timestamp:\tfile:KestavoWindows") << none;
        // Digits followed by something else give no value at all: 17e8 is read neither as 17 nor
        // as 1700000000.
        QTest::newRow("not a number") << QByteArray("timestamp:17e8\tfile:KestavoWindows") << none;
        QTest::newRow("signed number") << QByteArray("timestamp:-1\tfile:KestavoWindows") << none;
        // The name must match from the start of the field, so finding "timestamp:" somewhere
        // inside the comment is not enough.
        QTest::newRow("only a prefix of the field name")
            << QByteArray("xtimestamp:5\tfile:KestavoWindows") << none;
        // About 1e20, above the largest qint64 of about 9.2e18; an overflow must give no value
        // rather than a wrapped or clamped one.
        QTest::newRow("too large") << QByteArray("timestamp:99999999999999999999") << none;
    }
    void signedTimestampIsRead()
    {
        QFETCH(QByteArray, comment);
        QFETCH(std::optional<qint64>, timestamp);
        QCOMPARE(signedTimestamp(comment), timestamp);
    }

    void olderIsRefused_data()
    {
        QTest::addColumn<std::optional<qint64>>("installed");
        QTest::addColumn<std::optional<qint64>>("offered");
        QTest::addColumn<QString>("refusal"); // empty: allowed
        const std::optional<qint64> at(1700000000);
        // One second earlier is enough for a refusal, and the message must give both times in UTC:
        // 1699999999 is 22:13:19, 1700000000 is 22:13:20.
        QTest::newRow("older")
            << at << std::optional<qint64>(1699999999)
            << u"signature was made at 2023-11-14 22:13:19 UTC, before the installed build's "
               u"at 2023-11-14 22:13:20 UTC"_qs;
        QTest::newRow("equal: the same build again") << at << at << QString();
        QTest::newRow("newer") << at << std::optional<qint64>(1700000001) << QString();
        // Once the installed build has a timestamp, an offer lacking one is refused, or leaving
        // the field out would get round the comparison.
        QTest::newRow("offer without a timestamp")
            << at << none
            << u"carries no timestamp, and the installed build's was signed at 2023-11-14 "
               u"22:13:20 UTC"_qs;
        // With nothing to compare against, even an offer dated one second after the epoch is
        // allowed.
        QTest::newRow("installed without a timestamp")
            << none << std::optional<qint64>(1) << QString();
        QTest::newRow("neither has one") << none << none << QString();
    }
    void olderIsRefused()
    {
        QFETCH(std::optional<qint64>, installed);
        QFETCH(std::optional<qint64>, offered);
        QFETCH(QString, refusal);
        const auto allowed = allowsReplacing(installed, offered);
        QCOMPARE(bool(allowed), refusal.isEmpty());
        // The error is read only after a refusal, and must contain the row's text, so a refusal
        // for another reason fails too.
        if (!allowed)
            QVERIFY2(allowed.error().contains(refusal), qPrintable(allowed.error()));
    }
};

QTEST_GUILESS_MAIN(TestDowngradeRule)
#include "test_downgrade_rule.moc"
