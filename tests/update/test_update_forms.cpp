#include "install/background_fetch.h"
#include "install/installed_build.h"
#include "install/update.h"
#include "install/update_date_time.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/temp_home.h"
#include "support/update_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace fixture;

namespace {

constexpr qint64 signedBefore = 1700000000;
constexpr qint64 signedLater = 1750000000;
const QByteArray publishedAt = "2024-06-01T00:00:00Z";

// An older build and a newer one that differs from it in a few places, as two releases do.
QByteArray newerThan(const QByteArray &older)
{
    QByteArray newer = older;
    for (const qsizetype at : {qsizetype(1000), older.size() / 3, older.size() - 5000})
        newer.replace(at, 700, randomBytes(700));
    newer.insert(older.size() / 2, randomBytes(3000));
    return newer;
}

QStringList updateRecords(const TempHome &home)
{
    return recordTexts(home.logFile(), QStringLiteral("Error updating: "));
}

// The bodies the service answered, in order: the signature's left out.
QStringList answeredBodies(const QString &served)
{
    QStringList bodies;
    for (const QByteArray &line : readAll(QDir(served).filePath(u"answers.log"_qs)).split('\n')) {
        const QString path = QString::fromUtf8(line.split(' ').value(1));
        if (!path.isEmpty() && !path.endsWith(u".minisig") && !path.endsWith(u".txt"))
            bodies << path.mid(QStringLiteral("/validator/").size());
    }
    return bodies;
}

// What the data folder holds beside the installed pair, the build it replaced and the log:
// an update leaves no part of any form behind.
QStringList leftOver(const TempHome &home)
{
    QStringList names = QDir(home.dataFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &kept :
         {u"Kestavo.exe"_qs, u"Kestavo.exe.minisig"_qs, u"Kestavo.exe.previous"_qs,
          u"Kestavo.exe.previous.minisig"_qs, u"Kestavo.exe.untried"_qs})
        names.removeAll(kept);
    return names;
}

// A panel with the older build installed, and a service that publishes the newer one.
struct Release
{
    TempHome home;
    QTemporaryDir served;
    QTemporaryDir work;
    QByteArray older = randomBytes(256 * 1024);
    QByteArray newer = newerThan(older);
    std::unique_ptr<ServiceDouble> service;
    UpdateSettings settings;

    Release()
    {
        QVERIFY(installSigned(home.executable(), older, signedBefore));
        QVERIFY(publish(served.path(), newer, publishedAt, signedLater));
    }

    QString workFile(const QString &name, const QByteArray &content) const
    {
        const QString path = QDir(work.path()).filePath(name);
        return writeFile(path, content) ? path : QString();
    }

    QString servedFile(const QString &name) const { return QDir(served.path()).filePath(name); }

    // The service's patch from the installed build: made from `reference` to `target`
    // (the real pair unless a row says otherwise).
    bool publishPatch(const QByteArray &reference, const QByteArray &target,
                      bool unknownSize = false) const
    {
        return makeFrame(workFile(u"target"_qs, target), servedFile(patchFileName(older)),
                         workFile(u"reference"_qs, reference), unknownSize);
    }

    void serve()
    {
        service = std::make_unique<ServiceDouble>(served.path());
        QVERIFY(service->isListening());
        settings = settingsFor(service->baseUrl());
        settings.updateSettingsLocations = settingsLocationsIn(home.home());
    }
};

} // namespace

class TestUpdateForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An update takes the fewest bytes that make the signed build: the patch from the
    // installed build, else the compressed build, else the executable. A form the service
    // does not hold is passed over without a word; one that fails, with a record, and the
    // next form makes the same verified build, so the update succeeds all the same.
    void takesTheSmallestFormThatWorks_data()
    {
        QTest::addColumn<QString>(
            "patch"); // what the service holds under the installed build's name
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("bodies");  // answered, in order
        QTest::addColumn<QStringList>("records"); // a text of each record, in order

        const QString patch = u"patch"_qs;
        const QString compressed = u"KestavoWindows.zst"_qs;
        const QString plain = u"KestavoWindows"_qs;
        const QString patchFailed = u"The patch from the installed build cannot be used"_qs;
        const qint64 noLimit = qint64(2) * 1024 * 1024 * 1024;

        QTest::newRow("the patch") << u"from the installed build"_qs << true << QString() << noLimit
                                   << QStringList{patch} << QStringList();
        QTest::newRow("the compressed build, no patch for this build")
            << u"for another build"_qs << true << QString() << noLimit << QStringList{compressed}
            << QStringList();
        QTest::newRow("the executable, neither published")
            << QString() << false << QString() << noLimit << QStringList{plain} << QStringList();
        QTest::newRow("a corrupt patch")
            << u"from the installed build"_qs << true << u"patches/* tamper 300"_qs << noLimit
            << QStringList{patch, compressed} << QStringList{patchFailed};
        QTest::newRow("a patch from another build")
            << u"from another build"_qs << true << QString() << noLimit
            << QStringList{patch, compressed} << QStringList{patchFailed};
        QTest::newRow("a patch whose output fails the signature")
            << u"to another build"_qs << true << QString() << noLimit
            << QStringList{patch, compressed}
            << QStringList{patchFailed + u"; the compressed build or the executable is "
                                         u"fetched instead: The download could not be "
                                         u"verified"_qs};
        QTest::newRow("a patch that grows past the size limit")
            << u"to a larger build"_qs << true << QString() << qint64(1024 * 1024)
            << QStringList{patch, compressed}
            << QStringList{u"decodes to more than 1048576 bytes"_qs};
        // Its frame asks for a 1 MiB window, more than a build of at most 512 KiB needs.
        QTest::newRow("a patch whose window is past the size limit's")
            << u"from the installed build, streamed"_qs << true << QString() << qint64(512 * 1024)
            << QStringList{patch, compressed}
            << QStringList{u"Frame requires too much memory for decoding"_qs};
        QTest::newRow("a patch cut short")
            << u"from the installed build"_qs << true << u"patches/* drop-at 50"_qs << noLimit
            << QStringList{patch, compressed} << QStringList{patchFailed};
        QTest::newRow("a patch refused by the service")
            << u"from the installed build"_qs << true << u"patches/* status 403"_qs << noLimit
            << QStringList{compressed} << QStringList{u"answered status 403"_qs};
        QTest::newRow("a corrupt compressed build")
            << QString() << true << u"KestavoWindows.zst tamper 300"_qs << noLimit
            << QStringList{compressed, plain}
            << QStringList{u"The compressed build cannot be used; the executable is fetched "
                           u"instead"_qs};
        QTest::newRow("both fail")
            << u"from the installed build"_qs << true
            << u"patches/* tamper 300\nKestavoWindows.zst tamper 300"_qs << noLimit
            << QStringList{patch, compressed, plain}
            << QStringList{patchFailed, u"The compressed build cannot be used"_qs};
    }

    void takesTheSmallestFormThatWorks()
    {
        QFETCH(QString, patch);
        QFETCH(bool, compressed);
        QFETCH(QString, faults);
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, bodies);
        QFETCH(QStringList, records);

        Release release;
        if (QTest::currentTestFailed())
            return;
        const QByteArray other = randomBytes(release.older.size());
        if (patch == u"from the installed build")
            QVERIFY(release.publishPatch(release.older, release.newer));
        else if (patch == u"from another build")
            // A sibling of the installed build: the patch's copies from it come out wrong.
            QVERIFY(release.publishPatch(newerThan(release.older), release.newer));
        else if (patch == u"from the installed build, streamed")
            QVERIFY(release.publishPatch(release.older, release.newer, true));
        else if (patch == u"to another build")
            QVERIFY(release.publishPatch(release.older, newerThan(release.older)));
        else if (patch == u"to a larger build")
            // No size in the frame: only the bytes that come out can tell.
            QVERIFY(release.publishPatch(release.older, QByteArray(4 * 1024 * 1024, '\0'), true));
        else if (patch == u"for another build")
            QVERIFY(makeFrame(release.workFile(u"target"_qs, release.newer),
                              release.servedFile(patchFileName(other)),
                              release.workFile(u"other"_qs, other)));
        if (compressed)
            QVERIFY(makeFrame(release.servedFile(u"KestavoWindows"_qs),
                              release.servedFile(u"KestavoWindows.zst"_qs)));
        release.serve();
        if (QTest::currentTestFailed())
            return;
        release.service->setFaults(faults);
        release.settings.maxDownloadBytes = maxBytes;

        // The overlay and the tray count the bytes that arrive, not the build's.
        DownloadProgress last;
        const UpdateProgressCallbacks progress{
            {}, [&last](const DownloadProgress &reported) { last = reported; }};
        QCOMPARE(QCoro::waitFor(updateWhenNewer(Notifier(), release.settings, progress)),
                 AutomaticUpdate::Updated);

        QCOMPARE(readAll(release.home.executable()), release.newer);
        QCOMPARE(readAll(release.home.executable() + u".minisig"_qs),
                 readAll(release.servedFile(u"KestavoWindows.minisig"_qs)));
        QStringList answered = answeredBodies(release.served.path());
        QVERIFY(!answered.isEmpty());
        const qint64 usedSize = QFileInfo(release.servedFile(answered.last())).size();
        QVERIFY(last.complete);
        QCOMPARE(last.received, usedSize);
        QCOMPARE(last.total, usedSize);
        for (QString &body : answered)
            if (body.startsWith(u"patches/"))
                body = u"patch"_qs;
        QCOMPARE(answered, bodies);
        const QStringList recorded = updateRecords(release.home);
        QCOMPARE(recorded.size(), records.size());
        for (qsizetype i = 0; i < records.size(); ++i)
            QVERIFY2(recorded[i].contains(records[i]), qPrintable(recorded[i]));
        QCOMPARE(leftOver(release.home), QStringList());
    }

    // When every form fails, only the executable's own failure speaks for the publication:
    // a patch and a compressed build that fail are not its fault, so a cut in the
    // executable's transfer leaves it to be fetched again at once.
    void aFailedFormIsNotHeldAgainstThePublication()
    {
        Release release;
        if (QTest::currentTestFailed())
            return;
        QVERIFY(release.publishPatch(release.older, release.newer));
        QVERIFY(makeFrame(release.servedFile(u"KestavoWindows"_qs),
                          release.servedFile(u"KestavoWindows.zst"_qs)));
        release.serve();
        if (QTest::currentTestFailed())
            return;
        const QString brokenForms = u"patches/* tamper 300\nKestavoWindows.zst tamper 300\n"_qs;
        release.service->setFaults(brokenForms + u"KestavoWindows drop 1000"_qs);
        QCOMPARE(QCoro::waitFor(updateWhenNewer(Notifier(), release.settings)),
                 AutomaticUpdate::Failed);
        QCOMPARE(readAll(release.home.executable()), release.older);
        QCOMPARE(updateRecords(release.home).size(), 3);

        release.service->setFaults(brokenForms);
        QCOMPARE(QCoro::waitFor(updateWhenNewer(Notifier(), release.settings)),
                 AutomaticUpdate::Updated);
        QCOMPARE(readAll(release.home.executable()), release.newer);
        QCOMPARE(leftOver(release.home), QStringList());
    }

    // A background fetch cut in the patch keeps what came and asks for the rest at the next
    // check, with Range and If-Range, instead of moving to the larger forms.
    void resumesACutPatchInTheBackground()
    {
        Release release;
        if (QTest::currentTestFailed())
            return;
        // Large enough that the cut leaves a part behind.
        release.older = randomBytes(4 * 1024 * 1024);
        release.newer = newerThan(release.older);
        QVERIFY(installSigned(release.home.executable(), release.older, signedBefore));
        QVERIFY(publish(release.served.path(), release.newer, publishedAt, signedLater));
        QVERIFY(release.publishPatch(release.older, release.newer));
        release.serve();
        if (QTest::currentTestFailed())
            return;
        const auto published = parseUpdateDateTime(QString::fromLatin1(publishedAt));
        QVERIFY(published);
        const InstallPaths paths = InstallPaths::beside(release.home.executable());
        const QString patchPart = paths.background + u".patch"_qs;

        release.service->setFaults(u"patches/* drop-at 50"_qs);
        QVERIFY(!QCoro::waitFor(fetchInBackground(release.settings, *published)));
        QVERIFY(QFileInfo(patchPart).size() > 0);
        QVERIFY(!QFileInfo::exists(paths.background));
        QCOMPARE(answeredBodies(release.served.path()).size(), 1);
        QCOMPARE(updateRecords(release.home).size(), 1);

        release.service->setFaults({});
        QVERIFY(QCoro::waitFor(fetchInBackground(release.settings, *published)));
        QCOMPARE(readAll(paths.background), release.newer);
        QVERIFY(!QFileInfo::exists(patchPart));
        const QList<QByteArray> answers =
            readAll(release.servedFile(u"answers.log"_qs)).trimmed().split('\n');
        const QByteArray resumed = answers.last();
        QVERIFY2(resumed.startsWith("206 /validator/" + patchFileName(release.older).toUtf8() +
                                    " Range: bytes="),
                 resumed.constData());
        QVERIFY2(resumed.contains(" If-Range: "), resumed.constData());
        QCOMPARE(answeredBodies(release.served.path()).size(), 2);
        QVERIFY(QCoro::waitFor(verifyFileAgainst(paths.background, paths.backgroundSignature,
                                                 release.settings.updatePublicKey)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateForms)
#include "test_update_forms.moc"
