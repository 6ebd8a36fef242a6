#include "utils/server/install/update_preferences.h"

#include "support/files.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UpdatePreferences)
Q_DECLARE_METATYPE(std::optional<MaintenanceWindow>)

namespace {

std::optional<MaintenanceWindow> window(int startHour, int startMinute, int endHour, int endMinute)
{
    return MaintenanceWindow{QTime(startHour, startMinute), QTime(endHour, endMinute)};
}

UpdatePreferences preferences(std::chrono::milliseconds check,
                              std::optional<MaintenanceWindow> quietHours,
                              std::chrono::milliseconds rollout, bool automatic)
{
    return {check, quietHours, rollout, automatic};
}

// Both layers as files in a folder of the test's own; a missing text leaves the file out.
struct Layers
{
    QTemporaryDir folder;
    UpdateSettingsLocations locations{
        {folder.filePath(QStringLiteral("user/Ardelo/Validator.conf")), QSettings::IniFormat},
        {folder.filePath(QStringLiteral("etc/xdg/Ardelo/Validator.conf")), QSettings::IniFormat}};

    Layers(const QByteArray &user, const QByteArray &policy)
    {
        if (!user.isNull())
            QVERIFY(fixture::writeFile(locations.user.path, "[General]\n" + user));
        if (!policy.isNull())
            QVERIFY(fixture::writeFile(locations.policy.path, "[General]\n" + policy));
    }
};

} // namespace

class TestUpdatePreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsWindow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<MaintenanceWindow>>("expected");

        QTest::newRow("the default") << u"03:00-05:00"_qs << window(3, 0, 5, 0);
        QTest::newRow("across midnight") << u"22:30-01:15"_qs << window(22, 30, 1, 15);
        QTest::newRow("to midnight") << u"23:00-00:00"_qs << window(23, 0, 0, 0);
        QTest::newRow("blanks around") << u" 01:00 - 02:00 "_qs << window(1, 0, 2, 0);
        QTest::newRow("one-digit hour") << u"3:00-05:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("hour 24") << u"22:00-24:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("minute 60") << u"03:60-05:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("never opens") << u"03:00-03:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("no end") << u"03:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("trailing text") << u"03:00-05:00h"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("seconds") << u"03:00:00-05:00:00"_qs << std::optional<MaintenanceWindow>();
    }
    void readsWindow()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<MaintenanceWindow>, expected);
        QCOMPARE(parseMaintenanceWindow(text), expected);
    }

    void readsLayers_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<UpdatePreferences>("expected");
        QTest::addColumn<QStringList>("warnings"); // the keys warned about, in order

        const UpdatePreferences defaults;
        QTest::newRow("no files: the defaults")
            << QByteArray() << QByteArray() << defaults << QStringList();
        QTest::newRow("the user's values")
            << QByteArray("checkHours=1.5\nwindow=22:00-01:00\nrolloutHours=0\nautomatic=false\n")
            << QByteArray() << preferences(90min, window(22, 0, 1, 0), 0ms, false) << QStringList();
        QTest::newRow("policy over the user")
            << QByteArray("checkHours=2\nwindow=01:00-02:00\nautomatic=false\n")
            << QByteArray("checkHours=12\nwindow=\nautomatic=true\n")
            << preferences(12h, std::nullopt, 24h, true) << QStringList();
        QTest::newRow("policy alone")
            << QByteArray() << QByteArray("rolloutHours=72\n")
            << preferences(6h, window(3, 0, 5, 0), 72h, true) << QStringList();
        QTest::newRow("empty window: at once")
            << QByteArray("window=\n") << QByteArray() << preferences(6h, std::nullopt, 24h, true)
            << QStringList();
        QTest::newRow("bad user values: defaults")
            << QByteArray("checkHours=-1\nwindow=25:00-26:00\nrolloutHours=soon\nautomatic=maybe\n")
            << QByteArray() << defaults
            << QStringList{u"checkHours"_qs, u"rolloutHours"_qs, u"window"_qs, u"automatic"_qs};
        QTest::newRow("zero interval") << QByteArray("checkHours=0\n") << QByteArray() << defaults
                                       << QStringList{u"checkHours"_qs};
        QTest::newRow("bad policy value: the user's stays")
            << QByteArray("checkHours=2\nwindow=04:00-05:00\n")
            << QByteArray("checkHours=-3\nwindow=late\n")
            << preferences(2h, window(4, 0, 5, 0), 24h, true)
            << QStringList{u"checkHours"_qs, u"window"_qs};
    }
    void readsLayers()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, policy);
        QFETCH(UpdatePreferences, expected);
        QFETCH(QStringList, warnings);

        const Layers layers(user, policy);
        for (const QString &key : warnings)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^ignored the setting %1 = ")
                                                        .arg(QRegularExpression::escape(key))));
        const UpdatePreferences read = readUpdatePreferences(layers.locations);
        QCOMPARE(read.checkInterval, expected.checkInterval);
        QCOMPARE(read.window, expected.window);
        QCOMPARE(read.rolloutSpread, expected.rolloutSpread);
        QCOMPARE(read.automatic, expected.automatic);
    }

    // A policy set through the registry holds numbers, not texts.
    void readsNumbers()
    {
        const Layers layers(QByteArray("checkHours=2\n"), QByteArray());
        {
            QSettings policy(layers.locations.policy.path, layers.locations.policy.format);
            policy.setValue(QStringLiteral("checkHours"), 8);
            policy.setValue(QStringLiteral("rolloutHours"), 0.5);
            policy.setValue(QStringLiteral("automatic"), 0);
        }
        const UpdatePreferences read = readUpdatePreferences(layers.locations);
        QCOMPARE(read.checkInterval, 8h);
        QCOMPARE(read.rolloutSpread, 30min);
        QCOMPARE(read.automatic, false);
    }

    // Drawn once and kept with the user's values; a policy file never holds it.
    void keepsTheRolloutDraw()
    {
        const Layers layers(QByteArray(), QByteArray("checkHours=3\n"));
        const double first = rolloutDraw(layers.locations);
        QVERIFY(first >= 0 && first < 1);
        QCOMPARE(rolloutDraw(layers.locations), first);
        QVERIFY(fixture::readAll(layers.locations.user.path).contains("rolloutDraw="));
        QVERIFY(!fixture::readAll(layers.locations.policy.path).contains("rolloutDraw"));

        // A draw that cannot be read is drawn anew, not taken as 0.
        QVERIFY(fixture::writeFile(layers.locations.user.path, "[General]\nrolloutDraw=1.5\n"));
        const double redrawn = rolloutDraw(layers.locations);
        QVERIFY(redrawn >= 0 && redrawn < 1);
        QCOMPARE(rolloutDraw(layers.locations), redrawn);
    }
};

QTEST_GUILESS_MAIN(TestUpdatePreferences)
#include "test_update_preferences.moc"
