#pragma once

// The build as it comes out of a zstd frame: the compressed build, or a patch whose
// reference is the installed build. Fed the frame's bytes as they arrive, it writes what
// comes out to the build's file and hands it to the signature's verifier, so that a
// decoded build obeys the same rules as one that arrives as it is.

#include "base/result.h"
#include "install/signature.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <memory>

class DecodedBuild final
{
public:
    // Decodes into `outputPath`, which the first byte of the frame truncates (or makes),
    // never through a link found there. Output past `maxOutputBytes` ends the decoding at
    // once, and so does a frame whose window asks for more than that size needs.
    static Result<std::unique_ptr<DecodedBuild>>
    open(const QString &outputPath, qint64 maxOutputBytes, SignatureVerifier &verifier);
    ~DecodedBuild();

    // Makes the frame a patch from `reference`, the file it was made from, mapped read-only
    // for the decoder and never copied. Before the first byte is fed; the decoder itself is
    // made with that byte, so an answer without a frame costs no memory.
    Result<void> referTo(const QString &reference);

    // Decodes the next bytes of the frame; a failure (a bad frame, the size limit, the disk)
    // means nothing more can come of it.
    Result<void> feed(QByteArrayView input);

    // Whether the frame ended whole; the output is then complete, closed and on the disk.
    Result<void> finish();

    // Whether the output's file could not be made or written: no form of the build could.
    bool outputFailed() const;

    // Closes and removes the output, once it was made; a failure to remove it is added to
    // `description`.
    void discard(QString &description);

    // The largest window a frame may ask for, as a power of two: what a build of
    // `maxOutputBytes` needs, and no more.
    static int windowLogLimit(qint64 maxOutputBytes);

private:
    struct State;
    explicit DecodedBuild(std::unique_ptr<State> state);
    Q_DISABLE_COPY_MOVE(DecodedBuild)

    std::unique_ptr<State> m_state;
};

// The lower-case hex SHA-256 of `path`, which names the patches made from it, read through a
// read-only map a step at a time, letting the event loop run between the steps.
QCoro::Task<Result<QString>> fileSha256(QString path);
