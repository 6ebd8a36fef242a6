/*
 * Runs SignatureVerifier over minisign signature files read from disk and a body rebuilt in
 * memory, and expects either success or a refusal with the right reason. initTestCase loads both
 * public keys and the body first, because the data functions build their rows from those members.
 * Each row then goes through verify(), which creates the verifier, feeds it the body in pieces and
 * finishes it, so that a refusal at creation and one at the end reach the test in the same form.
 * The last two tests cover the size of the pieces and a verifier used again after its end.
 */
#include "install/signature.h"

#include "support/files.h"
#include "support/test_key.h"

#include <QCryptographicHash>
#include <QTest>
#include <QtEndian>

using namespace fixture;

namespace {

const QString fileName = u"KestavoWindows"_qs;

// The table's minisign files, made once by scripts/make-signature-fixtures.py.
QByteArray signatureFile(const QString &name)
{
    return readAll(QStringLiteral(ARDELO_FIXTURES_DIR "/signature/%1.minisig").arg(name));
}

// The signed body, as that script makes it: the SHA-256 digests of the numbers 0 to 6249
// as 4-byte big-endian integers, 200 000 bytes.
QByteArray signedBody()
{
    QByteArray body;
    for (quint32 n = 0; n < 6250; ++n) {
        // The digest is taken over the number's bytes in memory, so they are put in a fixed order
        // first: 1 is hashed as 00 00 00 01 on every machine, and the body stays the one the
        // fixtures were signed over.
        const quint32 bigEndian = qToBigEndian(n);
        body += QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char *>(&bigEndian), sizeof bigEndian),
            QCryptographicHash::Sha256);
    }
    return body;
}

// Replaces the n-th line (0-based) of a signature file.
QByteArray withLine(const QByteArray &signatureFile, int n, const QByteArray &line)
{
    // Splitting at the line feed and joining again keeps all other bytes, including a final line
    // feed, which appears as an empty last element. n must be an existing line; in minisign's
    // format 1 is the signature, 2 the trusted comment and 3 the signature over that comment.
    QList<QByteArray> lines = signatureFile.split('\n');
    lines[n] = line;
    return lines.join('\n');
}

} // namespace

class TestSignature : public QObject
{
    Q_OBJECT
private:
    QByteArray m_publicKey;
    QByteArray m_otherPublicKey;
    QByteArray m_body;

    // Takes chunkSize above zero, or the loop would not advance. An empty body skips the loop and
    // goes straight to finish(). With 200 000 bytes and 16 384 a piece, addData() gets twelve full
    // pieces and a last one of 3392 bytes, which qMin cuts to what is left.
    static Result<void> verify(QByteArrayView key, QByteArrayView signature, QStringView name,
                               QByteArrayView body, qsizetype chunkSize)
    {
        // Problems with the key, the signature file or the trusted comment can be reported here,
        // before any of the body is fed in.
        auto verifier = SignatureVerifier::create(key, signature, name);
        if (!verifier)
            return Result<void>::failure(verifier.error());
        for (qsizetype at = 0; at < body.size(); at += chunkSize)
            (*verifier)->addData(body.sliced(at, qMin(chunkSize, body.size() - at)));
        return (*verifier)->finish();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(initCrypto());
        m_publicKey = publicKeyLine();
        QVERIFY(!m_publicKey.isEmpty());
        // A second key pair, unrelated to the maker's.
        m_otherPublicKey =
            publicKeyLine(QStringLiteral(ARDELO_FIXTURES_DIR "/other-key/minisign.pub"));
        QVERIFY(!m_otherPublicKey.isEmpty());
        m_body = signedBody();
    }

    void verifies_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal"); // a fragment of the reason; empty: verified

        const QByteArray good = signatureFile(u"genuine"_qs);
        QVERIFY(!good.isEmpty());
        // Ties the fixture to fileName. If the two drifted apart, the rows built on this file
        // would be refused for the name and not for what they are meant to show.
        QVERIFY(good.contains("\tfile:" + fileName.toUtf8() + "\thashed"));

        QTest::newRow("genuine") << m_publicKey << good << m_body << QString();
        QTest::newRow("key line with surrounding white space") << " " + m_publicKey + "\r\n"
                                                               << good << m_body << QString();
        QTest::newRow("signature file with CRLF lines")
            << m_publicKey << QByteArray(good).replace("\n", "\r\n") << m_body << QString();
        QTest::newRow("empty file")
            << m_publicKey << signatureFile(u"empty-file"_qs) << QByteArray() << QString();
        QTest::newRow("trusted comment of only the file field")
            << m_publicKey << signatureFile(u"only-file-field"_qs) << m_body << QString();

        // The key.
        QTest::newRow("no key configured")
            << QByteArray() << good << m_body << u"no update public key"_qs;
        QTest::newRow("key not base64")
            << QByteArray("RWSCJRvltcmaAmwBNEXvu0s0RIsx*B6+SLpPv8emBiQAAlquSzXel5qO") << good
            << m_body << u"not valid base64"_qs;
        // Forty base64 characters decode cleanly to 30 bytes, so this gets past the base64 check
        // and is refused for its length; a minisign public key has 42 bytes.
        QTest::newRow("key too short")
            << m_publicKey.left(40) << good << m_body << u"wrong length"_qs;
        // A decoded key is two bytes of algorithm, "Ed", then eight of key id and 32 of key. Only
        // the second byte changes, so length and id stay right and the algorithm alone is at
        // fault.
        QByteArray otherAlgorithm = QByteArray::fromBase64(m_publicKey);
        otherAlgorithm[1] = 'D';
        QTest::newRow("key of another algorithm")
            << otherAlgorithm.toBase64() << good << m_body << u"not an Ed25519 minisign key"_qs;
        QTest::newRow("key of someone else")
            << m_otherPublicKey << good << m_body << u"another key"_qs;

        // A list of keys, separated by blanks: any of them verifies.
        QTest::newRow("key list, the maker's key second")
            << m_otherPublicKey + ' ' + m_publicKey << good << m_body << QString();
        QTest::newRow("key list, the maker's key first, several blanks")
            << m_publicKey + "   " + m_otherPublicKey << good << m_body << QString();
        QTest::newRow("key list without the maker's key")
            << m_otherPublicKey + ' ' + m_otherPublicKey << good << m_body << u"another key"_qs;
        // One malformed entry refuses the whole list, even though the key before it would have
        // verified the file.
        QTest::newRow("key list with a key that is not one")
            << m_publicKey + " RWSnot-a-key" << good << m_body << u"not valid base64"_qs;
        QTest::newRow("key list of blanks")
            << QByteArray("   ") << good << m_body << u"no update public key"_qs;
        // Another key that claims the maker's key id: the trusted comment gives it away before
        // anything is downloaded.
        QByteArray forged = QByteArray::fromBase64(m_otherPublicKey);
        // Bytes 2 to 9 are the key id. They become the maker's while the 32 key bytes after them
        // stay the other key's, so the lookup by id succeeds and the first signature check has to
        // fail.
        forged.replace(2, 8, QByteArray::fromBase64(m_publicKey).mid(2, 8));
        QTest::newRow("key of someone else with the maker's key id")
            << forged.toBase64() << good << m_body << u"trusted comment's signature"_qs;

        // The signature file.
        QTest::newRow("empty signature file")
            << m_publicKey << QByteArray() << m_body << u"minisign's format"_qs;
        // "untrusted comment" in the first line contains the searched words too, hence the last
        // occurrence: the cut falls at the start of the third line and leaves the first two whole.
        QTest::newRow("signature file cut short")
            << m_publicKey << good.left(good.lastIndexOf("trusted comment")) << m_body
            << u"minisign's format"_qs;
        QTest::newRow("text after the signature") << m_publicKey << good + "more\n"
                                                  << m_body << u"minisign's format"_qs;
        QByteArray badBase64 = good;
        // The tenth character of the second line, inside the base64 of the body's signature; '*'
        // is not in the base64 alphabet.
        badBase64[good.indexOf('\n') + 10] = '*';
        QTest::newRow("signature not base64")
            << m_publicKey << badBase64 << m_body << u"not a valid minisign signature"_qs;
        QTest::newRow("legacy signature")
            << m_publicKey << signatureFile(u"legacy"_qs) << m_body << u"legacy"_qs;
        QTest::newRow("signed by someone else")
            << m_publicKey << signatureFile(u"signed-by-someone-else"_qs) << m_body
            << u"another key"_qs;
        QByteArray globalNotBase64 = good;
        // Counted from the end, this lands in the last line, the signature over the trusted
        // comment, and leaves the body's signature intact.
        globalNotBase64[good.size() - 10] = '*';
        QTest::newRow("trusted comment's signature not base64")
            << m_publicKey << globalNotBase64 << m_body << u"trusted comment's signature"_qs;

        // The trusted comment: signed, and naming this very file.
        const QByteArray comment = good.split('\n').at(2);
        // The genuine trusted comment stands in a file whose last line signs a different comment.
        // The name now fits, so the refusal must come from the comment's signature, which shows
        // that the name is not believed on its own.
        QTest::newRow("trusted comment edited to name the file")
            << m_publicKey
            << withLine(signatureFile(u"another-file-name"_qs), 2,
                        QByteArray(comment).replace("Other.exe", fileName.toUtf8()))
            << m_body << u"trusted comment's signature"_qs;
        QTest::newRow("signature of another file name")
            << m_publicKey << signatureFile(u"another-file-name"_qs) << m_body
            << u"not for the file KestavoWindows"_qs;
        QTest::newRow("trusted comment without a file")
            << m_publicKey << signatureFile(u"no-file-field"_qs) << m_body
            << u"not for the file"_qs;
        QTest::newRow("file name only as a prefix")
            << m_publicKey << signatureFile(u"file-name-as-prefix"_qs) << m_body
            << u"not for the file"_qs;
        QTest::newRow("file field not a field of its own")
            << m_publicKey << signatureFile(u"file-field-not-own"_qs) << m_body
            << u"not for the file"_qs;

        // The body.
        QByteArray tampered = m_body;
        // Flips the lowest bit of one byte and keeps the length. With pieces of 16 384 bytes it
        // falls in the eighth, so the change is neither at the start nor at the end.
        tampered[123'456] = char(tampered[123'456] ^ 1);
        QTest::newRow("one bit changed")
            << m_publicKey << good << tampered << u"does not match the maker's signature"_qs;
        QTest::newRow("cut short") << m_publicKey << good << m_body.chopped(1)
                                   << u"does not match the maker's signature"_qs;
        QTest::newRow("one byte more")
            << m_publicKey << good << m_body + '\0' << u"does not match the maker's signature"_qs;
        QTest::newRow("the maker's signature of another body")
            << m_publicKey << signatureFile(u"another-body"_qs) << m_body
            << u"does not match the maker's signature"_qs;
    }
    void verifies()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        const auto result = verify(key, signature, fileName, body, 16 * 1024);
        if (refusal.isEmpty()) {
            QVERIFY2(result, qPrintable(result.error()));
        } else {
            QVERIFY(!result);
            // The reason is compared as well, since a row refused by some other check would prove
            // nothing about the one it names.
            QVERIFY2(result.error().contains(refusal), qPrintable(result.error()));
        }
    }

    void chunkingDoesNotMatter_data()
    {
        QTest::addColumn<qsizetype>("chunkSize");
        QTest::newRow("one byte at a time") << qsizetype(1);
        // 4093 does not divide 200 000: 48 full pieces leave a last one of 3536 bytes.
        QTest::newRow("odd size") << qsizetype(4093);
        QTest::newRow("one piece") << m_body.size();
    }
    void chunkingDoesNotMatter()
    {
        QFETCH(qsizetype, chunkSize);
        const QByteArray genuine = signatureFile(u"genuine"_qs);
        const auto result = verify(m_publicKey, genuine, fileName, m_body, chunkSize);
        QVERIFY2(result, qPrintable(result.error()));
        QByteArray tampered = m_body;
        // The first byte is in the first piece whatever the size. Checking the refusal beside the
        // success shows that early pieces still count once later ones have been added.
        tampered[0] = char(tampered[0] ^ 0x80);
        QVERIFY(!verify(m_publicKey, genuine, fileName, tampered, chunkSize));
    }

    void finishesOnce()
    {
        const QByteArray genuine = signatureFile(u"genuine"_qs);
        // Works on the verifier directly, because verify() finishes its own and does not hand it
        // out.
        auto verifier = SignatureVerifier::create(m_publicKey, genuine, fileName);
        QVERIFY2(verifier, qPrintable(verifier.error()));
        (*verifier)->addData(m_body);
        QVERIFY((*verifier)->finish());
        // Data after the end neither counts nor makes a second answer possible.
        (*verifier)->addData("more");
        const auto again = (*verifier)->finish();
        QVERIFY(!again);
        QVERIFY(!again.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSignature)
#include "test_signature.moc"
