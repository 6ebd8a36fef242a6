/*
 * Proves a streamed download against a minisign signature with libsodium.
 * SignatureVerifier::create() settles all that can be decided without the file: it decodes the
 * keys, splits the signature text, picks a key by id, and checks the signed comment and the file
 * name in it. The State it builds then carries the key, the signature and a running hash through
 * addData() to finish(), which checks the signature over the digest. Pieces must arrive in file
 * order, and the file counts as proven only once finish() has succeeded.
 */
#include "install/signature.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>

namespace {

constexpr qsizetype keyIdBytes = 8;
// Keys carry "Ed" even when the signatures they make carry "ED", so the case-sensitive comparison
// tells the two signature forms apart but says nothing about a key.
constexpr QByteArrayView keyAlgorithm = "Ed";
constexpr QByteArrayView prehashedAlgorithm = "ED";
constexpr QByteArrayView legacyAlgorithm = "Ed";
constexpr QByteArrayView untrustedPrefix = "untrusted comment: ";
constexpr QByteArrayView trustedPrefix = "trusted comment: ";
// Algorithm, key id, then the raw key: 2 + 8 + 32 = 42 bytes. A signature has the same head: 2 + 8
// + 64 = 74.
constexpr qsizetype publicKeyBytes = 2 + keyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr qsizetype signatureBytes = 2 + keyIdBytes + crypto_sign_BYTES;

using KeyId = std::array<unsigned char, keyIdBytes>;

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // Empty text would otherwise decode successfully to zero bytes.
    if (text.isEmpty())
        return std::nullopt;
    QByteArray bytes(text.size(), Qt::Uninitialized); // never longer than its text
    size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so the comparison with the text's end is what refuses trailing garbage.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(),
                          text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(qsizetype(length));
    return bytes;
}

// Reads bytes 2 to 9 without a length check: callers must have checked the decoded size first.
KeyId keyId(const QByteArray &decoded)
{
    KeyId id;
    std::memcpy(id.data(), decoded.constData() + 2, id.size());
    return id;
}

// As minisign prints it: the little-endian number in hexadecimal.
QString keyIdText(const KeyId &id)
{
    // Starts from the last byte, the most significant: an id of 01 02 followed by zeros gives
    // 0x0201, shown as "201" without leading zeros.
    quint64 value = 0;
    for (qsizetype i = keyIdBytes - 1; i >= 0; --i)
        value = (value << 8) | id[size_t(i)];
    return QString::number(value, 16).toUpper();
}

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Views into the text that was split, valid only as long as that text lives.
struct SignatureFile
{
    QByteArrayView signatureLine;
    QByteArrayView trustedComment;
    QByteArrayView globalSignatureLine;
};

std::optional<SignatureFile> splitSignatureFile(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        lines.append(withoutLineEnd(text.sliced(start, end - start)));
        start = end + 1;
    }
    // Blank lines are forgiven only at the end; one in between counts towards the four and gets
    // the file refused.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // The size is tested first because the indexing after it relies on four lines.
    if (lines.size() != 4 || !lines[0].startsWith(untrustedPrefix) ||
        !lines[2].startsWith(trustedPrefix))
        return std::nullopt;
    return SignatureFile{lines[1], lines[2].sliced(trustedPrefix.size()), lines[3]};
}

// Compares whole tab-separated fields, so "file:a.exe.old" does not pass for "file:a.exe".
bool namesFile(QByteArrayView trustedComment, const QByteArray &fileField)
{
    for (qsizetype start = 0; start <= trustedComment.size();) {
        qsizetype end = trustedComment.indexOf('\t', start);
        if (end < 0)
            end = trustedComment.size();
        if (trustedComment.sliced(start, end - start) == fileField)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

struct SignatureVerifier::State
{
    crypto_generichash_state hash;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    QByteArray trustedComment;
    bool finished = false;
};

bool initCrypto()
{
    // sodium_init() is itself idempotent and thread-safe: 1 means it was already done.
    return sodium_init() >= 0;
}

Result<std::unique_ptr<SignatureVerifier>> SignatureVerifier::create(QByteArrayView publicKeys,
                                                                     QByteArrayView signatureFile,
                                                                     QStringView expectedFileName)
{
    using R = Result<std::unique_ptr<SignatureVerifier>>;
    if (!initCrypto())
        return R::failure(u"the crypto library could not be initialised"_qs);

    // Every key of the list must be a key: a mistyped one is a build to fix, not one to
    // ship with a key fewer than intended.
    QList<QByteArray> keys;
    // simplified() turns line breaks and runs of blanks into single spaces, so keys on separate
    // lines split as well.
    for (const QByteArray &keyText : publicKeys.toByteArray().simplified().split(' ')) {
        // An empty list still splits into one empty piece; skipping it leads to the "no key"
        // refusal below rather than a base64 one.
        if (keyText.isEmpty())
            continue;
        const auto key = decodeBase64(keyText);
        if (!key)
            return R::failure(u"the update public key is not valid base64"_qs);
        if (key->size() != publicKeyBytes)
            return R::failure(u"the update public key has the wrong length"_qs);
        if (!key->startsWith(keyAlgorithm))
            return R::failure(u"the update public key is not an Ed25519 minisign key"_qs);
        keys.append(*key);
    }
    if (keys.isEmpty())
        return R::failure(u"no update public key is configured"_qs);

    const auto parts = splitSignatureFile(signatureFile);
    if (!parts)
        return R::failure(u"the signature file is not in minisign's format"_qs);
    const auto signature = decodeBase64(parts->signatureLine);
    if (!signature || signature->size() != signatureBytes)
        return R::failure(u"the signature is not a valid minisign signature"_qs);
    if (signature->startsWith(legacyAlgorithm))
        return R::failure(u"the signature is in the legacy, non-prehashed form"_qs);
    if (!signature->startsWith(prehashedAlgorithm))
        return R::failure(u"the signature uses an unknown algorithm"_qs);
    // Judged only once a key id matches, so a signature by a foreign key is reported as that,
    // whatever its last line holds.
    const auto globalSignature = decodeBase64(parts->globalSignatureLine);

    // Any key of the list whose id the signature names may vouch for it; two keys can share
    // an id, so each such key is tried.
    QStringList expectedIds;
    bool commentRefused = false;
    for (const QByteArray &key : keys) {
        expectedIds.append(keyIdText(keyId(key)));
        if (keyId(*signature) != keyId(key))
            continue;
        if (!globalSignature || globalSignature->size() != crypto_sign_BYTES)
            return R::failure(u"the trusted comment's signature is not valid base64"_qs);

        auto state = std::make_unique<State>();
        std::memcpy(state->publicKey.data(), key.constData() + 2 + keyIdBytes,
                    state->publicKey.size());
        std::memcpy(state->signature.data(), signature->constData() + 2 + keyIdBytes,
                    state->signature.size());

        // The trusted comment is only worth reading once the key has vouched for it.
        QByteArray signedComment(reinterpret_cast<const char *>(state->signature.data()),
                                 qsizetype(state->signature.size()));
        // The signed message is the 64 raw signature bytes followed by the comment without its
        // prefix, which ties the comment to this very signature.
        signedComment.append(parts->trustedComment);
        if (crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char *>(globalSignature->constData()),
                reinterpret_cast<const unsigned char *>(signedComment.constData()),
                size_t(signedComment.size()), state->publicKey.data()) != 0) {
            // Remembered so that, if no other key with this id fits, the reason given is the
            // comment and not a foreign key.
            commentRefused = true;
            continue;
        }
        // Final, with no further key tried: the comment is already proven, and another key would
        // not change the name in it.
        if (!namesFile(parts->trustedComment, "file:" + expectedFileName.toUtf8()))
            return R::failure(u"the signature is not for the file %1"_qs.arg(expectedFileName));

        // Unkeyed, with a 64-byte result; finish() must ask for the same length.
        if (crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX) != 0)
            return R::failure(u"the download's hash could not be started"_qs);
        // Copied because the view points into the caller's text, which need not outlive this call.
        state->trustedComment = parts->trustedComment.toByteArray();
        // The constructor is private, out of std::make_unique's reach.
        return {std::unique_ptr<SignatureVerifier>(new SignatureVerifier(std::move(state)))};
    }
    if (commentRefused)
        return R::failure(u"the trusted comment's signature does not match the key"_qs);
    return R::failure(u"the signature was made with another key (key id %1, expected %2)"_qs.arg(
        keyIdText(keyId(*signature)), expectedIds.join(u" or "_qs)));
}

QByteArray SignatureVerifier::trustedComment() const
{
    return m_state->trustedComment;
}

// The first "timestamp:" field decides: if its value is malformed, later fields are not looked at.
std::optional<qint64> signedTimestamp(QByteArrayView trustedComment)
{
    constexpr QByteArrayView prefix = "timestamp:";
    for (qsizetype start = 0; start <= trustedComment.size();) {
        qsizetype end = trustedComment.indexOf('\t', start);
        if (end < 0)
            end = trustedComment.size();
        const QByteArrayView field = trustedComment.sliced(start, end - start);
        if (field.startsWith(prefix)) {
            const QByteArrayView digits = field.sliced(prefix.size());
            bool valid = !digits.isEmpty();
            // Checked by hand because toLongLong() would also take a sign or surrounding blanks:
            // "timestamp:-5" gives nothing.
            for (const char c : digits)
                valid = valid && c >= '0' && c <= '9';
            // Digits too large for qint64 clear `valid` too, so an overflow gives nothing rather
            // than 0.
            const qint64 seconds = valid ? digits.toLongLong(&valid) : 0;
            return valid ? std::optional<qint64>(seconds) : std::nullopt;
        }
        start = end + 1;
    }
    return std::nullopt;
}

SignatureVerifier::SignatureVerifier(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::addData(QByteArrayView chunk)
{
    // A finalised hash state must not be updated again.
    if (m_state->finished || chunk.isEmpty())
        return;
    crypto_generichash_update(&m_state->hash, reinterpret_cast<const unsigned char *>(chunk.data()),
                              size_t(chunk.size()));
}

Result<void> SignatureVerifier::finish()
{
    if (m_state->finished)
        return Result<void>::failure(u"the signature check has already ended"_qs);
    // Set before the checks, so a failed attempt uses up the verifier as well.
    m_state->finished = true;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    if (crypto_generichash_final(&m_state->hash, digest.data(), digest.size()) != 0)
        return Result<void>::failure(u"the download's hash could not be completed"_qs);
    // The signature covers the 64-byte digest, not the file's own bytes, which is why no part of
    // the body has to be kept.
    if (crypto_sign_verify_detached(m_state->signature.data(), digest.data(), digest.size(),
                                    m_state->publicKey.data()) != 0)
        return Result<void>::failure(u"the download does not match the maker's signature"_qs);
    return {};
}
