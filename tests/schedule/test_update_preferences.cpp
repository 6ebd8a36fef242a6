/*
 * Tests how update preferences are read from two layers of settings, the user's and the policy's,
 * and merged key by key. Table rows give the two layers, the merged result and the keys to be
 * warned about; a fixture puts the layers into a temporary folder or the registry, and checkRead
 * reads them back and compares. Layers writes raw INI text, so a row can hold malformed values,
 * while StoredLayers writes through QSettings to keep the kinds of the values. Further tests cover
 * the wording of a warning, the build's floor on the check interval and the stored rollout draw.
 */
#include "install/update_preferences.h"

#include "support/files.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

// Qt Test passes column values through QVariant, so both types must be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(UpdatePreferences)
Q_DECLARE_METATYPE(std::optional<MaintenanceWindow>)

namespace {

// Returns the optional rather than the bare window because a value streamed into a row must have
// exactly the type of its column.
std::optional<MaintenanceWindow> window(int startHour, int startMinute, int endHour, int endMinute)
{
    return MaintenanceWindow{QTime(startHour, startMinute), QTime(endHour, endMinute)};
}

// The braces fill the result by position: check interval, window, rollout spread, automatic. The
// two durations share a type, so swapping them would still compile.
UpdatePreferences preferences(std::chrono::milliseconds check,
                              std::optional<MaintenanceWindow> quietHours,
                              std::chrono::milliseconds rollout, bool automatic)
{
    return {check, quietHours, rollout, automatic};
}

// Both layers as files in a folder of the test's own; a missing text leaves the file out.
struct Layers
{
    // Must stay declared before the locations: members are initialised in declaration order, and
    // the paths are built from this folder. The folder and its files go when the fixture is
    // destroyed.
    QTemporaryDir folder;
    UpdateSettingsLocations locations{
        {folder.filePath(QStringLiteral("user/Ardelo/Validator.conf")), QSettings::IniFormat},
        {folder.filePath(QStringLiteral("etc/xdg/Ardelo/Validator.conf")), QSettings::IniFormat}};

    Layers(const QByteArray &user, const QByteArray &policy)
    {
        // Null and empty differ here: QByteArray() writes no file, while an empty but non-null
        // text would write a file with just the section header. QSettings reads keys without a
        // group from [General], which is why that header is put in front.
        if (!user.isNull())
            QVERIFY(fixture::writeFile(locations.user.path, "[General]\n" + user));
        if (!policy.isNull())
            QVERIFY(fixture::writeFile(locations.policy.path, "[General]\n" + policy));
    }
};

// Both layers where QSettings keeps values natively (on Windows keys of the registry under
// the test's own key, removed at the end; elsewhere files), written through QSettings so
// that each value keeps its kind.
struct StoredLayers
{
#ifdef Q_OS_WIN
    const QString parent = u"HKEY_CURRENT_USER\\Software\\Ardelo\\Tests"_qs;
    // A fresh name for every fixture keeps rows, and test runs at the same time, from seeing one
    // another's values. Like the parent, it must be declared before the locations that are built
    // from it.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    UpdateSettingsLocations locations{
        {parent + u"\\"_qs + name + u"\\user"_qs, QSettings::NativeFormat},
        {parent + u"\\"_qs + name + u"\\policy"_qs, QSettings::NativeFormat}};

    ~StoredLayers()
    {
        // Removing the name as a group takes the user and policy keys below it along, and leaves
        // the parent to other runs.
        QSettings(parent, QSettings::NativeFormat).remove(name);
    }
#else
    QTemporaryDir folder;
    UpdateSettingsLocations locations{
        {folder.filePath(QStringLiteral("user/Ardelo/Validator.conf")), QSettings::IniFormat},
        {folder.filePath(QStringLiteral("etc/xdg/Ardelo/Validator.conf")), QSettings::IniFormat}};
#endif

    // Writes the values of one layer; an empty map sets nothing, which stands for a layer without
    // values.
    void store(const platform::SettingsLocation &location, const QVariantMap &values) const
    {
        QSettings settings(location.path, location.format);
        for (auto value = values.begin(); value != values.end(); ++value)
            settings.setValue(value.key(), value.value());
        // Writes the pending changes out now, so that the status checked next covers the writing
        // itself and not just the calls to setValue.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
};

// Reads both layers with a floor of a quarter of an hour, expecting a warning for each of
// `warnings`' keys, in order, and `expected`.
void checkRead(const UpdateSettingsLocations &locations, const UpdatePreferences &expected,
               const QStringList &warnings)
{
    // The patterns have to be registered before the read that emits the warnings. Qt Test fails
    // the test when a registered message never comes, so a value that is wrongly accepted is
    // noticed even where it equals the default.
    for (const QString &key : warnings)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^ignored the setting %1 = ").arg(QRegularExpression::escape(key))));
    // The floor is passed explicitly so that the rows give the same result whatever floor the
    // build sets.
    const UpdatePreferences read = readUpdatePreferences(locations, std::chrono::minutes(15));
    // Compared field by field, so that a failure names the setting that differs.
    QCOMPARE(read.checkInterval, expected.checkInterval);
    QCOMPARE(read.window, expected.window);
    QCOMPARE(read.rolloutSpread, expected.rolloutSpread);
    QCOMPARE(read.automatic, expected.automatic);
}

} // namespace

// Qt Test runs the private slots, and calls a slot ending in _data first to fill the table for the
// slot it is named after. The tests build their own fixtures and share no state, so they do not
// depend on their order.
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
        // An end of 00:00 lies before the start on the clock, so this is a window that ends at
        // midnight, not an empty one. Midnight has to be written this way, as 24:00 is refused
        // below.
        QTest::newRow("to midnight") << u"23:00-00:00"_qs << window(23, 0, 0, 0);
        QTest::newRow("blanks around") << u" 01:00 - 02:00 "_qs << window(1, 0, 2, 0);
        QTest::newRow("one-digit hour") << u"3:00-05:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("hour 24") << u"22:00-24:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("minute 60") << u"03:60-05:00"_qs << std::optional<MaintenanceWindow>();
        // Equal start and end are refused instead of being taken for a whole day or for no window.
        QTest::newRow("never opens") << u"03:00-03:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("no end") << u"03:00"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("trailing text") << u"03:00-05:00h"_qs << std::optional<MaintenanceWindow>();
        QTest::newRow("seconds") << u"03:00:00-05:00:00"_qs << std::optional<MaintenanceWindow>();
    }
    void readsWindow()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<MaintenanceWindow>, expected);
        // A refused text gives an empty optional, so one comparison covers both the accepted and
        // the refused rows.
        QCOMPARE(parseMaintenanceWindow(text), expected);
    }

    void readsLayers_data()
    {
        // In these two columns QByteArray() means that the layer has no file, as the Layers
        // constructor tells null from empty.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<UpdatePreferences>("expected");
        QTest::addColumn<QStringList>("warnings"); // the keys warned about, in order

        // Default-constructed preferences are the reference for fallbacks. The rows that spell
        // them out show the values: checks every 6 hours, the window 03:00-05:00, a rollout over
        // 24 hours, automatic on.
        const UpdatePreferences defaults;
        QTest::newRow("no files: the defaults")
            << QByteArray() << QByteArray() << defaults << QStringList();
        // Hours may be fractions: 1.5 becomes 90 minutes. Zero is a valid rollout spread, although
        // it is refused as a check interval further down.
        QTest::newRow("the user's values")
            << QByteArray("checkHours=1.5\nwindow=22:00-01:00\nrolloutHours=0\nautomatic=false\n")
            << QByteArray() << preferences(90min, window(22, 0, 1, 0), 0ms, false) << QStringList();
        // The policy wins for the keys it holds, and its empty window counts as a value that
        // replaces the user's 01:00-02:00. Neither layer sets rolloutHours, so that stays at 24
        // hours.
        QTest::newRow("policy over the user")
            << QByteArray("checkHours=2\nwindow=01:00-02:00\nautomatic=false\n")
            << QByteArray("checkHours=12\nwindow=\nautomatic=true\n")
            << preferences(12h, std::nullopt, 24h, true) << QStringList();
        QTest::newRow("policy alone")
            << QByteArray() << QByteArray("rolloutHours=72\n")
            << preferences(6h, window(3, 0, 5, 0), 72h, true) << QStringList();
        // A key that is present but empty gives no window at all, whereas a missing key gives the
        // default 03:00-05:00.
        QTest::newRow("empty window: at once")
            << QByteArray("window=\n") << QByteArray() << preferences(6h, std::nullopt, 24h, true)
            << QStringList();
        QTest::newRow("bad user values: defaults")
            << QByteArray("checkHours=-1\nwindow=25:00-26:00\nrolloutHours=soon\nautomatic=maybe\n")
            << QByteArray() << defaults
            << QStringList{u"checkHours"_qs, u"rolloutHours"_qs, u"window"_qs, u"automatic"_qs};
        QTest::newRow("zero interval") << QByteArray("checkHours=0\n") << QByteArray() << defaults
                                       << QStringList{u"checkHours"_qs};
        // A bad policy value is skipped as if the policy did not have the key: the result is the
        // user's 2 hours, not the default 6.
        QTest::newRow("bad policy value: the user's stays")
            << QByteArray("checkHours=2\nwindow=04:00-05:00\n")
            << QByteArray("checkHours=-3\nwindow=late\n")
            << preferences(2h, window(4, 0, 5, 0), 24h, true)
            << QStringList{u"checkHours"_qs, u"window"_qs};

        // A comma makes QSettings read a list, which is no window: not "at once".
        QTest::newRow("two windows: the default")
            << QByteArray("window=03:00-05:00, 22:00-23:00\n") << QByteArray() << defaults
            << QStringList{u"window"_qs};
        QTest::newRow("two windows in the policy: the user's stays")
            << QByteArray("window=01:00-02:00\n") << QByteArray("window=03:00-05:00, 22:00-23:00\n")
            << preferences(6h, window(1, 0, 2, 0), 24h, true) << QStringList{u"window"_qs};
        // The quotes make QSettings hand over one text with a comma in it, not a list. It is still
        // refused, this time because the text is not a single window.
        QTest::newRow("a window quoted with its comma")
            << QByteArray("window=\"03:00-05:00, 22:00-23:00\"\n") << QByteArray() << defaults
            << QStringList{u"window"_qs};
        // QSettings splits 0,5 into the items 0 and 5. Neither item may be taken for the number,
        // so both settings fall back to their defaults.
        QTest::newRow("a decimal comma")
            << QByteArray("checkHours=0,5\nrolloutHours=1,5\n") << QByteArray() << defaults
            << QStringList{u"checkHours"_qs, u"rolloutHours"_qs};
        QTest::newRow("automatic as a list") << QByteArray("automatic=false,\n") << QByteArray()
                                             << defaults << QStringList{u"automatic"_qs};

        // The floor of a quarter of an hour that these rows are read with.
        QTest::newRow("checks at the floor")
            << QByteArray("checkHours=0.25\n") << QByteArray()
            << preferences(15min, window(3, 0, 5, 0), 24h, true) << QStringList();
        // 0.2 hours are 12 minutes, below the floor of 15. The value is dropped for the default of
        // 6 hours, not raised to the floor; 0.25 hours in the row above are exactly 15 minutes and
        // pass.
        QTest::newRow("checks below the floor: the default")
            << QByteArray("checkHours=0.2\n") << QByteArray() << defaults
            << QStringList{u"checkHours"_qs};
        // 0.0003 hours are 1.08 seconds. The floor binds the policy too, and the user's valid
        // value then applies.
        QTest::newRow("checks every second in the policy: the user's stays")
            << QByteArray("checkHours=2\n") << QByteArray("checkHours=0.0003\n")
            << preferences(2h, window(3, 0, 5, 0), 24h, true) << QStringList{u"checkHours"_qs};
        // 0.01 hours are 36 seconds, far below the floor, which applies to the check interval
        // alone.
        QTest::newRow("no floor on the rollout")
            << QByteArray("rolloutHours=0.01\n") << QByteArray()
            << preferences(6h, window(3, 0, 5, 0), 36s, true) << QStringList();
    }
    void readsLayers()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, policy);
        QFETCH(UpdatePreferences, expected);
        QFETCH(QStringList, warnings);

        // The fixture has to outlive the read, because its destructor deletes the folder with the
        // files.
        const Layers layers(user, policy);
        checkRead(layers.locations, expected, warnings);
    }

    // The values as QSettings stores them where the panel reads them: in the registry on
    // Windows (a list as REG_MULTI_SZ, a whole number as REG_DWORD or REG_QWORD), in a file
    // elsewhere.
    void readsStoredKinds_data()
    {
        // Variant maps, unlike the INI texts above, let a row choose between a number, a text and
        // a list.
        QTest::addColumn<QVariantMap>("user");
        QTest::addColumn<QVariantMap>("policy");
        QTest::addColumn<UpdatePreferences>("expected");
        QTest::addColumn<QStringList>("warnings"); // the keys warned about, in order

        const UpdatePreferences defaults;
        const QStringList twoWindows{u"03:00-05:00"_qs, u"22:00-23:00"_qs};
        QTest::newRow("numbers for the numbers")
            << QVariantMap{{u"checkHours"_qs, 8}, {u"rolloutHours"_qs, 0.5}, {u"automatic"_qs, 0}}
            << QVariantMap() << preferences(8h, window(3, 0, 5, 0), 30min, false) << QStringList();
        QTest::newRow("a 64-bit number")
            << QVariantMap{{u"checkHours"_qs, qlonglong(12)}} << QVariantMap()
            << preferences(12h, window(3, 0, 5, 0), 24h, true) << QStringList();
        QTest::newRow("the window as a list")
            << QVariantMap{{u"window"_qs, twoWindows}} << QVariantMap() << defaults
            << QStringList{u"window"_qs};
        QTest::newRow("the policy's window as a list: the user's stays")
            << QVariantMap{{u"window"_qs, u"01:00-02:00"_qs}}
            << QVariantMap{{u"window"_qs, twoWindows}}
            << preferences(6h, window(1, 0, 2, 0), 24h, true) << QStringList{u"window"_qs};
        // A number 0 is not a text, so it must not pass for the empty window that means no window.
        QTest::newRow("the window as a number") << QVariantMap{{u"window"_qs, 0}} << QVariantMap()
                                                << defaults << QStringList{u"window"_qs};
        QTest::newRow("the policy's checks as a list: the user's stay")
            << QVariantMap{{u"checkHours"_qs, 3}}
            << QVariantMap{{u"checkHours"_qs, QStringList{u"0"_qs, u"5"_qs}}}
            << preferences(3h, window(3, 0, 5, 0), 24h, true) << QStringList{u"checkHours"_qs};
        QTest::newRow("no interval, as a number")
            << QVariantMap{{u"checkHours"_qs, 0}} << QVariantMap() << defaults
            << QStringList{u"checkHours"_qs};
        // As a number, automatic takes just 0 and 1; 2 is warned about instead of counting as
        // true.
        QTest::newRow("automatic as a number other than 0 and 1")
            << QVariantMap{{u"automatic"_qs, 2}} << QVariantMap() << defaults
            << QStringList{u"automatic"_qs};
#ifdef Q_OS_WIN
        // A file cannot hold a list of one item (it reads back as the item's text); a
        // REG_MULTI_SZ can, and is not taken for its one item either.
        QTest::newRow("a list of one window") << QVariantMap{{
            u"window"_qs,
            QStringList {
                u"01:00-02:00"_qs
            }
        }} << QVariantMap() << defaults << QStringList{u"window"_qs};
        QTest::newRow("a list of one number") << QVariantMap{{
            u"checkHours"_qs,
            QStringList {
                u"8"_qs
            }
        }} << QVariantMap() << defaults << QStringList{u"checkHours"_qs};
        // The user's value is false because the default is true: the result shows that the user's
        // value was kept, not that the default came back.
        QTest::newRow("the policy's automatic as a list of one: the user's stays") << QVariantMap{{
            u"automatic"_qs,
            u"false"_qs
        }} << QVariantMap{{
            u"automatic"_qs,
            QStringList {
                u"true"_qs
            }
        }} << preferences(6h, window(3, 0, 5, 0), 24h, false) << QStringList{u"automatic"_qs};
        // An empty list is not an empty text, so the default window applies and not "no window".
        QTest::newRow("an empty list for the window") << QVariantMap{{
            u"window"_qs,
            QStringList()
        }} << QVariantMap() << defaults << QStringList{u"window"_qs};
#endif
    }
    void readsStoredKinds()
    {
        QFETCH(QVariantMap, user);
        QFETCH(QVariantMap, policy);
        QFETCH(UpdatePreferences, expected);
        QFETCH(QStringList, warnings);

        const StoredLayers layers;
        layers.store(layers.locations.user, user);
        layers.store(layers.locations.policy, policy);
        checkRead(layers.locations, expected, warnings);
    }

    // What the warning says of a value that is not a text: the kind QSettings gave.
    void warningNamesTheKind()
    {
        const Layers layers(QByteArray("window=03:00-05:00, 22:00-23:00\n"), QByteArray());
        // The parentheses are escaped because they belong to the message, and .* stands for the
        // temporary folder, whose path changes from run to run.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(u"^ignored the setting window = a list \\(03:00-05:00, "
                               "22:00-23:00\\) of .*Validator\\.conf - it must be HH:MM-HH:MM, "
                               "or empty$"_qs));
        QCOMPARE(readUpdatePreferences(layers.locations, 15min).window, window(3, 0, 5, 0));
    }

    // The build's own floor applies where none is given.
    void buildFloorApplies()
    {
        // The floor depends on the build, so the test works out its expectation from it. 0.0003
        // hours are 1080 ms: a higher floor means a warning and the default interval, while a
        // floor up to and including 1080 ms lets the value through.
        const auto floor = shortestCheckIntervalFromBuild();
        QVERIFY(floor >= 0ms);
        const Layers layers(QByteArray("checkHours=0.0003\n"), QByteArray());
        // Announced just for the case that warns, since an announced message that never comes
        // would fail the test.
        if (floor > 1080ms)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(u"^ignored the setting checkHours = 0.0003 "_qs));
        QCOMPARE(readUpdatePreferences(layers.locations).checkInterval,
                 floor > 1080ms ? UpdatePreferences().checkInterval : 1080ms);
    }

    // A policy set through the registry holds numbers, not texts.
    void readsNumbers()
    {
        const Layers layers(QByteArray("checkHours=2\n"), QByteArray());
        {
            // The inner scope matters: the destructor of QSettings writes the values out before
            // they are read below.
            QSettings policy(layers.locations.policy.path, layers.locations.policy.format);
            policy.setValue(QStringLiteral("checkHours"), 8);
            policy.setValue(QStringLiteral("rolloutHours"), 0.5);
            policy.setValue(QStringLiteral("automatic"), 0);
        }
        const UpdatePreferences read = readUpdatePreferences(layers.locations);
        // 8 hours from the policy, not the user's 2, so the number was both understood and given
        // precedence.
        QCOMPARE(read.checkInterval, 8h);
        QCOMPARE(read.rolloutSpread, 30min);
        QCOMPARE(read.automatic, false);
    }

    // Drawn once and kept with the user's values; a policy file never holds it.
    void keepsTheRolloutDraw()
    {
        const Layers layers(QByteArray(), QByteArray("checkHours=3\n"));
        // There is no user file yet, so this first call has to draw a number and store it.
        const double first = rolloutDraw(layers.locations);
        QVERIFY(first >= 0 && first < 1);
        // The second call must return the stored number; a new draw would move the panel to
        // another place in the rollout.
        QCOMPARE(rolloutDraw(layers.locations), first);
        QVERIFY(fixture::readAll(layers.locations.user.path).contains("rolloutDraw="));
        QVERIFY(!fixture::readAll(layers.locations.policy.path).contains("rolloutDraw"));

        // A draw that cannot be read is drawn anew, not taken as 0.
        QVERIFY(fixture::writeFile(layers.locations.user.path, "[General]\nrolloutDraw=1.5\n"));
        // 1.5 lies outside the range from 0 up to but not including 1, so it is replaced by a new
        // draw, which must be stored in its turn.
        const double redrawn = rolloutDraw(layers.locations);
        QVERIFY(redrawn >= 0 && redrawn < 1);
        QCOMPARE(rolloutDraw(layers.locations), redrawn);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdatePreferences)
#include "test_update_preferences.moc"
