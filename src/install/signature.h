#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>

#include <memory>
#include <optional>

// Makes libsodium ready; safe to call any number of times and from any thread. main()
// should refuse to run when it answers false. The verifier calls it itself as well, so a
// forgotten call cannot lead to unverified downloads, only to refused ones.
bool initCrypto();

// Checks a download against the maker's minisign signature while it streams in, so the
// executable never has to be held in memory or read twice. Only the prehashed form that
// current minisign makes ("ED": Ed25519 over the BLAKE2b-512 of the file) is accepted; the
// legacy form would need the whole file in one piece.
class SignatureVerifier final
{
public:
    // publicKeys: the base64 lines of minisign .pub files (the maker's keys), separated by
    // spaces; a signature by any of them verifies, so a maker can move to a new key.
    // signatureFile: the whole .minisig text. The trusted comment must be signed by the key
    // and carry the field "file:" + expectedFileName, so that a genuine signature of some
    // other file of the maker cannot be passed off for this one. Fails, with a short English
    // reason, before anything is downloaded when key or signature cannot be used.
    static Result<std::unique_ptr<SignatureVerifier>>
    create(QByteArrayView publicKeys, QByteArrayView signatureFile, QStringView expectedFileName);

    ~SignatureVerifier();

    // The trusted comment, which the key has vouched for.
    QByteArray trustedComment() const;

    // Hashes the next piece of the file. Ignored after finish().
    void addData(QByteArrayView chunk);

    // Whether the file hashed so far is the one the maker signed; a failure carries the
    // reason. Only the first call verifies; later ones fail.
    Result<void> finish();

private:
    struct State;
    explicit SignatureVerifier(std::unique_ptr<State> state);
    Q_DISABLE_COPY_MOVE(SignatureVerifier)

    std::unique_ptr<State> m_state;
};

// The signer's clock as minisign's default trusted comment carries it ("timestamp:" and the
// Unix seconds, a field among tab-separated ones); nothing when the comment has none.
std::optional<qint64> signedTimestamp(QByteArrayView trustedComment);
