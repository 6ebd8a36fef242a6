// A background download that is cut keeps its partial file and asks for the rest with
// Range and If-Range; the whole file is still verified at the end, and a changed file on
// the service starts the download over.

#include "install/signature.h"
#include "net/download.h"
#include "validator/validator.h"

#include "support/files.h"
#include "support/planted.h"
#include "support/update_service.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <QCoroTask>

using namespace fixture;

namespace {

// Results are not default-constructible, which QCoro::waitFor needs of its own.
QCoro::Task<void> keep(QCoro::Task<Result<qint64>> task, std::optional<Result<qint64>> *result)
{
    result->emplace(co_await std::move(task));
}

// One resumable download of the served build, checked against the served signature.
struct Attempt
{
    Result<qint64> downloaded = Result<qint64>::failure({});
    Result<void> verified = Result<void>::failure({});
    qint64 firstProgress = -1; // what the first progress report counted
};

Attempt downloadServed(const ServiceDouble &service, const QString &served, const QString &file,
                       qint64 maxBodySize = -1)
{
    const UpdateSettings settings = settingsFor(service.baseUrl());
    auto verifier = SignatureVerifier::create(
        settings.updatePublicKey, readAll(QDir(served).filePath(u"KestavoWindows.minisig"_qs)),
        validator::signedFileName);
    Attempt attempt;
    if (!verifier)
        return attempt;
    SignatureVerifier &check = **verifier;
    QNetworkAccessManager network;
    QUrl url = service.baseUrl();
    url.setPath(validator::downloadPath);
    HttpGetOptions options;
    options.stallTimeout = settings.transferStallTimeout;
    options.maxBodySize = maxBodySize;
    std::optional<Result<qint64>> result;
    QCoro::waitFor(keep(downloadResumably(
                            &network, url, file, options,
                            [&check](QByteArrayView piece) {
                                check.addData(piece);
                                return Result<void>();
                            },
                            [&attempt](const DownloadProgress &progress) {
                                if (attempt.firstProgress < 0)
                                    attempt.firstProgress = progress.received;
                            }),
                        &result));
    attempt.downloaded = *result;
    if (attempt.downloaded)
        attempt.verified = check.finish();
    return attempt;
}

// A build published by the service double, and the place of its partial download.
struct ServedBuild
{
    explicit ServedBuild(qsizetype size) : build(randomBytes(size))
    {
        QVERIFY(publish(served.path(), build));
        service = std::make_unique<ServiceDouble>(served.path());
        QVERIFY(service->isListening());
    }

    QTemporaryDir served;
    QTemporaryDir data;
    QByteArray build;
    std::unique_ptr<ServiceDouble> service;
    const QString file = data.filePath(QStringLiteral("Kestavo.exe.background"));
};

QList<QByteArray> answers(const QString &served)
{
    QList<QByteArray> lines = readAll(QDir(served).filePath(u"answers.log"_qs)).split('\n');
    lines.removeAll(QByteArray());
    lines.removeIf([](const QByteArray &line) {
        return line.split(' ').value(1) != "/validator/KestavoWindows";
    });
    return lines;
}

} // namespace

class TestResume : public QObject
{
    Q_OBJECT
    static constexpr qsizetype buildSize = 4 * 1024 * 1024;

private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }

    void resumesWhereTheCutLeftOff_data()
    {
        QTest::addColumn<QString>("validatorFault");
        QTest::newRow("ETag") << QString();
        QTest::newRow("Last-Modified alone") << u"KestavoWindows no-etag"_qs;
    }
    void resumesWhereTheCutLeftOff()
    {
        QFETCH(QString, validatorFault);
        QTemporaryDir served;
        QTemporaryDir data;
        const QByteArray build = randomBytes(buildSize);
        QVERIFY(publish(served.path(), build));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        const QString file = data.filePath(u"Kestavo.exe.background"_qs);

        service.setFaults(u"KestavoWindows drop-at 40\n"_qs + validatorFault);
        const Attempt cut = downloadServed(service, served.path(), file);
        QVERIFY(!cut.downloaded);
        const qint64 kept = QFileInfo(file).size();
        // What the client had received when the connection closed, the cut at most.
        QVERIFY2(kept > 0 && kept <= buildSize * 40 / 100, qPrintable(QString::number(kept)));
        QVERIFY(QFileInfo::exists(file + u".validator"_qs));

        service.setFaults(validatorFault);
        const Attempt resumed = downloadServed(service, served.path(), file);
        QVERIFY2(resumed.downloaded, qPrintable(resumed.downloaded.error()));
        QVERIFY2(resumed.verified, qPrintable(resumed.verified.error()));
        QCOMPARE(*resumed.downloaded, buildSize);
        QVERIFY(resumed.firstProgress > kept); // the stored part was not fetched again
        QCOMPARE(readAll(file), build);
        QVERIFY(!QFileInfo::exists(file + u".validator"_qs));

        const QList<QByteArray> lines = answers(served.path());
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QByteArray("200 /validator/KestavoWindows"));
        QVERIFY2(lines[1].startsWith("206 /validator/KestavoWindows Range: bytes=" +
                                     QByteArray::number(kept) + "- If-Range: "),
                 lines[1].constData());
        // The validator of the first answer: an entity tag is quoted, a date is not.
        QCOMPARE(lines[1].endsWith('"'), validatorFault.isEmpty());
    }

    // Whatever the partial file holds, it is never offered as a whole when the file on the
    // service is no longer the one it came from.
    void startsOver_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("status"); // of the second answer
        QTest::addColumn<int>("answered");      // by then, in all
        // The service sends the whole new build at once.
        QTest::newRow("a new build: another ETag") << u"republish"_qs << QByteArray("200") << 2;
        // The whole file is asked for anew.
        QTest::newRow("past the end: 416") << u"grow partial"_qs << QByteArray("416") << 3;
    }
    void startsOver()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, status);
        QFETCH(int, answered);
        QTemporaryDir served;
        QTemporaryDir data;
        QVERIFY(publish(served.path(), randomBytes(buildSize)));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        const QString file = data.filePath(u"Kestavo.exe.background"_qs);
        service.setFaults(u"KestavoWindows drop-at 40"_qs);
        QVERIFY(!downloadServed(service, served.path(), file).downloaded);
        service.setFaults({});

        QByteArray expected = readAll(QDir(served.path()).filePath(u"KestavoWindows"_qs));
        if (change == u"republish") {
            expected = randomBytes(buildSize);
            QTest::qWait(20); // another modification time, whatever the file system's grain
            QVERIFY(publish(served.path(), expected));
        } else {
            QFile partial(file);
            QVERIFY(partial.open(QIODevice::Append));
            QVERIFY(partial.write(randomBytes(buildSize)) == buildSize);
        }

        const Attempt again = downloadServed(service, served.path(), file);
        QVERIFY2(again.downloaded, qPrintable(again.downloaded.error()));
        QVERIFY2(again.verified, qPrintable(again.verified.error()));
        QCOMPARE(readAll(file), expected);
        QCOMPARE(again.firstProgress < buildSize * 40 / 100, true);
        const QList<QByteArray> lines = answers(served.path());
        QCOMPARE(lines.size(), answered);
        QVERIFY2(lines[1].startsWith(status + " /validator/KestavoWindows Range: bytes="),
                 lines[1].constData());
        if (answered == 3)
            QCOMPARE(lines[2], QByteArray("200 /validator/KestavoWindows"));
    }

    // Something planted at the validator's name is neither read through, nor waited on,
    // nor written into: the download goes on whole, only not to be resumed, and says why.
    void plantedValidatorIsNotWrittenThrough_data()
    {
        QTest::addColumn<Planted>("kind");
        forEachPlanted([](const char *name, Planted kind) { QTest::newRow(name) << kind; });
    }
    void plantedValidatorIsNotWrittenThrough()
    {
        QFETCH(Planted, kind);
        const ServedBuild served(buildSize);
        const QString &file = served.file;
        const QString validator = file + u".validator"_qs;
        PlantedFile planted(kind, validator);
        QString why;
        if (!planted.plant(why))
            QSKIP(qPrintable(why));
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                u"the download cannot be resumed if it is cut: %1 is in the file's "
                u"place: %2"_qs.arg(plantedWord(kind), QDir::toNativeSeparators(validator))));

        const Attempt attempt = downloadServed(*served.service, served.served.path(), file);

        QVERIFY2(!planted.hadToUnblock(), "the download waited on the FIFO");
        QVERIFY2(attempt.downloaded, qPrintable(attempt.downloaded.error()));
        QVERIFY2(attempt.verified, qPrintable(attempt.verified.error()));
        QCOMPARE(readAll(file), served.build);
        QVERIFY(planted.outsideUntouched());
        QCOMPARE(answers(served.served.path()), QList<QByteArray>{"200 /validator/KestavoWindows"});
    }

    // A failure that does not lie in the transfer leaves nothing to resume, as before.
    void refusedDownloadLeavesNothing()
    {
        QTemporaryDir served;
        QTemporaryDir data;
        QVERIFY(publish(served.path(), randomBytes(buildSize)));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        const QString file = data.filePath(u"Kestavo.exe.background"_qs);
        service.setFaults(u"KestavoWindows drop-at 40"_qs);
        QVERIFY(!downloadServed(service, served.path(), file).downloaded);
        QVERIFY(QFileInfo::exists(file));
        service.setFaults({});

        const Attempt refused = downloadServed(service, served.path(), file, buildSize / 2);
        QVERIFY(!refused.downloaded);
        QVERIFY2(refused.downloaded.error().contains(u"largest executable accepted"_qs),
                 qPrintable(refused.downloaded.error()));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(file + u".validator"_qs));
    }
};

QTEST_GUILESS_MAIN(TestResume)
#include "test_resume.moc"
