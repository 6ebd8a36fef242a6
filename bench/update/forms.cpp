// Measures an update in each of its forms on a real pair of builds: the patch from the
// installed build, the compressed build and the executable as it is, each fetched by the
// panel's own update over loopback HTTPS from the update-service double and verified against
// the signature; and, apart from the network, the time and memory that applying each form
// and verifying its output take. Prints figures; never fails on them.
//
//   bench_update_forms SERVED OLD [ROUNDS]     (default 3; run inside the sandbox)
//
// SERVED holds the release as the maker publishes it (KestavoWindows, its signature by the
// test key, KestavoWindows.zst, patches/), OLD the build installed before it;
// bench/update/forms.sh makes both from two releases on the npm registry.

#include "install/decoded_build.h"
#include "install/signature.h"
#include "install/update.h"
#include "validator/validator.h"

#include "process_figures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Form
{
    const char *name;
    QString faults; // what the double hides, so that this form is the one that answers
    QString body;   // the file it sends
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Applies `frame` (a patch from `reference`, or the compressed build) into `output` and
// verifies it against `signature`, or only verifies `frame` when it is the executable.
bool applyAndVerify(const QString &frame, const std::optional<QString> &reference,
                    const QString &output, const QByteArray &publicKey, const QByteArray &signature,
                    bool decode)
{
    auto verifier = SignatureVerifier::create(publicKey, signature, validator::signedFileName);
    if (!verifier)
        return false;
    QFile input(frame);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    QByteArray piece(128 * 1024, Qt::Uninitialized);
    const auto opened = decode
                            ? DecodedBuild::open(output, qint64(2) * 1024 * 1024 * 1024, **verifier)
                            : Result<std::unique_ptr<DecodedBuild>>::failure(QString());
    DecodedBuild *decoded = opened ? opened->get() : nullptr;
    if (decode && !decoded)
        return false;
    if (decoded && reference && !decoded->referTo(*reference))
        return false;
    while (true) {
        const qint64 read = input.read(piece.data(), piece.size());
        if (read <= 0)
            break;
        const QByteArrayView view(piece.constData(), read);
        if (decoded) {
            if (!decoded->feed(view))
                return false;
        } else {
            (*verifier)->addData(view);
        }
    }
    if (decoded && !decoded->finish())
        return false;
    return bool((*verifier)->finish());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_update_forms SERVED OLD [ROUNDS]\n");
        return 2;
    }
    const QString served = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString old = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int rounds = argc > 3 ? qMax(1, QByteArray(argv[3]).toInt()) : 3;
    const QString newBuild = QDir(served).filePath(QStringLiteral("KestavoWindows"));
    const QByteArray signature =
        readAll(QDir(served).filePath(QStringLiteral("KestavoWindows.minisig")));
    const QByteArray publicKey =
        readAll(QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.pub")).split('\n').value(1).trimmed();
    QFile oldFile(old);
    if (!oldFile.open(QIODevice::ReadOnly))
        return 1;
    QCryptographicHash oldDigest(QCryptographicHash::Sha256);
    oldDigest.addData(&oldFile);
    const QString patch = QDir(served).filePath(
        QStringLiteral("patches/%1.zst").arg(QString::fromLatin1(oldDigest.result().toHex())));
    const qint64 newSize = QFileInfo(newBuild).size();
    const qint64 oldSize = QFileInfo(old).size();

    const QList<Form> forms{
        {"patch", QString(), patch},
        {"compressed", QStringLiteral("patches/* status 404"),
         QDir(served).filePath(QStringLiteral("KestavoWindows.zst"))},
        {"plain", QStringLiteral("patches/* status 404\nKestavoWindows.zst status 404"), newBuild}};
    for (const Form &form : forms)
        if (!QFileInfo::exists(form.body)) {
            std::fprintf(stderr, "missing %s\n", qPrintable(form.body));
            return 1;
        }
    std::printf("old build %lld bytes, new build %lld bytes\n", oldSize, newSize);

    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("bench-forms-XXXXXX")));
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Documents/ardelo"));
    qputenv("HOME", home.toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
    const QString executable = home + QStringLiteral("/Documents/ardelo/Kestavo.exe");

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(UPDATE_SERVICE_DOUBLE), {QStringLiteral("--folder"), served});
    if (!service.waitForReadyRead(10000))
        return 1;
    UpdateSettings settings;
    settings.updateBaseUrl = QUrl(QStringLiteral("https://localhost:") +
                                  QString::fromLatin1(service.readLine().trimmed()));
    settings.updatePublicKey = publicKey;
    const QString faults = QDir(served).filePath(QStringLiteral("faults.txt"));
    // The TLS library and the trust store load with the first request, once.
    QCoro::waitFor(isThereNewVersion(settings));
    // What an update spends naming its patch: the installed build's digest, taken as it asks.
    QList<double> digestMs;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const bool digested = QCoro::waitFor(
            [&old]() -> QCoro::Task<bool> { co_return bool(co_await fileSha256(old)); }());
        digestMs.append(digested ? double(clock.elapsed()) : -1);
    }
    std::printf("the installed build's SHA-256: %.0f ms\n", median(digestMs));

    std::printf("%-10s %12s %7s %14s %14s %14s %16s\n", "form", "bytes moved", "share", "update ms",
                "apply+verify", "peak RSS MiB", "peak - old MiB");
    for (const Form &form : forms) {
        QFile control(faults);
        if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        control.write(form.faults.toUtf8());
        control.close();
        const qint64 moved = QFileInfo(form.body).size();
        const bool decode = form.body != newBuild;
        QList<double> updateMs;
        QList<double> applyMs;
        qint64 peakKiB = 0;
        for (int round = 0; round < rounds; ++round) {
            // The older build installed as a start of a legacy panel leaves it: no signature.
            QFile::remove(executable);
            QFile::remove(executable + QStringLiteral(".minisig"));
            if (!QFile::copy(old, executable))
                return 1;
            QElapsedTimer clock;
            clock.start();
            const bool updated = QCoro::waitFor(updateApp(Notifier(), settings));
            updateMs.append(
                updated && QFileInfo(executable).size() == newSize ? double(clock.elapsed()) : -1);

            const QString output = work.filePath(QStringLiteral("applied"));
            resetPeakRss();
            clock.restart();
            const bool applied =
                applyAndVerify(form.body, form.body == patch ? std::optional(old) : std::nullopt,
                               output, publicKey, signature, decode);
            applyMs.append(applied ? double(clock.elapsed()) : -1);
            peakKiB = qMax(peakKiB, statusKiB("VmHWM:"));
            QFile::remove(output);
        }
        std::printf("%-10s %12lld %6.1f%% %14.0f %14.0f %14.1f %16.1f\n", form.name, moved,
                    100.0 * double(moved) / double(newSize), median(updateMs), median(applyMs),
                    peakKiB / 1024.0, (peakKiB * 1024.0 - double(oldSize)) / 1048576.0);
        std::fflush(stdout);
    }
    QFile::remove(faults);
    service.kill();
    service.waitForFinished();
    return 0;
}
