#include "install/decoded_build.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <QCoroTimer>

#include <sodium.h>
#include <zstd.h>

namespace {

// How much output is taken out of the decoder at once: written, hashed and counted before
// the next is made, so that nothing past the size limit is ever produced in one go.
constexpr qint64 outputPieceSize = 1024 * 1024;
// As the download's own: start writing to the disk every so often, so that the final
// sync waits for little more than the last of it.
constexpr qint64 writebackStep = 8 * 1024 * 1024;
// How much is hashed between two turns of the event loop, so the window stays responsive
// while a large build's digest is taken.
constexpr qint64 hashStepSize = 16 * 1024 * 1024;

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString zstdFailure(size_t code, const QString &outputPath)
{
    return QStringLiteral("The compressed build cannot be decoded into %1: %2")
        .arg(nativePath(outputPath), QString::fromLatin1(ZSTD_getErrorName(code)));
}

QString writeFailure(const QString &path)
{
    return QStringLiteral("%1: %2").arg(platform::lastSystemErrorText(), nativePath(path));
}

} // namespace

struct DecodedBuild::State
{
    struct FreeContext
    {
        void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
    };

    std::unique_ptr<ZSTD_DCtx, FreeContext> context;
    QFile output;
    QString outputPath; // the output's own: a file opened without following has no name
    QFile reference;
    uchar *referenceMap = nullptr;
    qint64 referenceSize = -1; // none: not a patch
    QByteArray piece;
    SignatureVerifier *verifier = nullptr;
    qint64 maxOutputBytes = 0;
    qint64 written = 0;
    qint64 writebackFrom = 0;
    bool opened = false;
    bool frameEnded = false;
    bool failed = false;
    bool outputFailed = false;
};

DecodedBuild::DecodedBuild(std::unique_ptr<State> state) : m_state(std::move(state)) {}

DecodedBuild::~DecodedBuild()
{
    // The decoder goes before the map it reads.
    m_state->context.reset();
    if (m_state->referenceMap)
        m_state->reference.unmap(m_state->referenceMap);
}

int DecodedBuild::windowLogLimit(qint64 maxOutputBytes)
{
    // The library's own bounds: the least it takes, the most this machine's build decodes.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (qint64(1) << log) < maxOutputBytes)
        ++log;
    return log;
}

Result<std::unique_ptr<DecodedBuild>>
DecodedBuild::open(const QString &outputPath, qint64 maxOutputBytes, SignatureVerifier &verifier)
{
    auto state = std::make_unique<State>();
    state->verifier = &verifier;
    state->maxOutputBytes = maxOutputBytes;
    state->outputPath = outputPath;
    return std::unique_ptr<DecodedBuild>(new DecodedBuild(std::move(state)));
}

Result<void> DecodedBuild::referTo(const QString &reference)
{
    State &state = *m_state;
    state.reference.setFileName(reference);
    if (!state.reference.open(QIODevice::ReadOnly))
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(state.reference.errorString(), nativePath(reference)));
    const qint64 size = state.reference.size();
    if (size > 0) {
        state.referenceMap = state.reference.map(0, size);
        if (!state.referenceMap)
            return Result<void>::failure(
                QStringLiteral("%1: %2").arg(state.reference.errorString(), nativePath(reference)));
    }
    state.referenceSize = size;
    return {};
}

Result<void> DecodedBuild::feed(QByteArrayView input)
{
    State &state = *m_state;
    if (state.failed)
        return Result<void>::failure(QStringLiteral("The decoding has failed already"));
    const auto fail = [&state](QString description) {
        state.failed = true;
        return Result<void>::failure(std::move(description));
    };
    // Made only once the frame's bytes come: an answer without them leaves nothing.
    if (!state.opened) {
        state.context.reset(ZSTD_createDCtx());
        if (!state.context)
            return fail(QStringLiteral("The decoder cannot be made: out of memory"));
        if (const size_t set = ZSTD_DCtx_setParameter(state.context.get(), ZSTD_d_windowLogMax,
                                                      windowLogLimit(state.maxOutputBytes));
            ZSTD_isError(set))
            return fail(zstdFailure(set, state.outputPath));
        // The map is the patch's reference as it is: zstd reads it in place.
        if (state.referenceSize >= 0) {
            if (const size_t referred = ZSTD_DCtx_refPrefix(state.context.get(), state.referenceMap,
                                                            size_t(state.referenceSize));
                ZSTD_isError(referred))
                return fail(zstdFailure(referred, state.outputPath));
        }
        state.output.setFileName(state.outputPath);
        if (auto opened = platform::openWithoutFollowing(
                state.output, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
            !opened) {
            state.outputFailed = true;
            return fail(opened.error());
        }
        state.opened = true;
        state.piece.resize(outputPieceSize);
    }
    ZSTD_inBuffer in{input.data(), size_t(input.size()), 0};
    while (true) {
        if (state.frameEnded) {
            // One frame is the build; anything after it is not what was published.
            if (in.pos < in.size)
                return fail(QStringLiteral("The compressed build has data after its end: %1")
                                .arg(nativePath(state.outputPath)));
            return {};
        }
        ZSTD_outBuffer out{state.piece.data(), size_t(state.piece.size()), 0};
        const size_t result = ZSTD_decompressStream(state.context.get(), &out, &in);
        if (ZSTD_isError(result))
            return fail(zstdFailure(result, state.outputPath));
        if (out.pos > 0) {
            const auto made = qint64(out.pos);
            if (state.written + made > state.maxOutputBytes)
                return fail(QStringLiteral("The compressed build decodes to more than %1 bytes, "
                                           "the largest executable accepted: %2")
                                .arg(state.maxOutputBytes)
                                .arg(nativePath(state.outputPath)));
            if (state.output.write(state.piece.constData(), made) != made) {
                state.outputFailed = true;
                return fail(writeFailure(state.outputPath));
            }
            state.verifier->addData(QByteArrayView(state.piece.constData(), made));
            state.written += made;
            if (state.written - state.writebackFrom >= writebackStep) {
                platform::startWritingToDisk(state.output, state.writebackFrom,
                                             state.written - state.writebackFrom);
                state.writebackFrom = state.written;
            }
        }
        if (result == 0)
            state.frameEnded = true;
        // A full output buffer may hold more back; otherwise the input is used up.
        else if (out.pos < out.size && in.pos == in.size)
            return {};
    }
}

Result<void> DecodedBuild::finish()
{
    State &state = *m_state;
    if (state.failed)
        return Result<void>::failure(QStringLiteral("The decoding has failed already"));
    if (!state.frameEnded) {
        state.failed = true;
        return Result<void>::failure(QStringLiteral("The compressed build ends before its frame "
                                                    "does: %1")
                                         .arg(nativePath(state.outputPath)));
    }
    if (auto synced = platform::syncFileToDisk(state.output); !synced) {
        state.failed = true;
        state.outputFailed = true;
        return synced;
    }
    state.output.close();
    return {};
}

bool DecodedBuild::outputFailed() const
{
    return m_state->outputFailed;
}

void DecodedBuild::discard(QString &description)
{
    if (!m_state->opened)
        return;
    m_state->opened = false;
    m_state->output.close();
    QFile written(m_state->outputPath);
    if (written.exists() && !written.remove())
        description += QStringLiteral("\nThe partial download could not be deleted: %1: %2")
                           .arg(written.errorString(), nativePath(m_state->outputPath));
}

QCoro::Task<Result<QString>> fileSha256(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return Result<QString>::failure(
            QStringLiteral("%1: %2").arg(file.errorString(), nativePath(path)));
    // libsodium's SHA-256 takes half the time of Qt's on a large build.
    if (!initCrypto())
        co_return Result<QString>::failure(QStringLiteral("libsodium cannot be initialised"));
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    const qint64 size = file.size();
    uchar *map = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !map)
        co_return Result<QString>::failure(
            QStringLiteral("%1: %2").arg(file.errorString(), nativePath(path)));
    for (qint64 at = 0; at < size; at += hashStepSize) {
        crypto_hash_sha256_update(&hash, map + at,
                                  static_cast<unsigned long long>(qMin(hashStepSize, size - at)));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (map)
        file.unmap(map);
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256_final(&hash, reinterpret_cast<unsigned char *>(digest.data()));
    co_return QString::fromLatin1(digest.toHex());
}
