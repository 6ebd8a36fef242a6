// Feeds arbitrary signature files (and bodies) to the minisign verifier: the signature file
// comes from the network, so no input may crash it, and nothing may verify without the key's
// genuine signature, which a fuzzer cannot forge.
#include "install/signature.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The test key of tests/fixtures/update-key.
constexpr QByteArrayView publicKey = "RWSCJRvltcmaAmwBNEXvu0s0RIsxsB6+SLpPv8emBiQAAlquSzXel5qO";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!initCrypto())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first zero byte, if any, splits the input into signature file and body.
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArrayView signature = split < 0 ? input : input.first(split);
    const QByteArrayView body = split < 0 ? QByteArrayView() : input.sliced(split + 1);

    auto verifier = SignatureVerifier::create(publicKey, signature, u"KestavoWindows");
    if (!verifier) {
        if (verifier.error().isEmpty())
            std::abort();
        return 0;
    }
    // Reaching this point needs the maker's genuine trusted comment signature; the seed
    // corpus holds one, so the streaming part is fuzzed too.
    for (qsizetype at = 0; at < body.size(); at += 7)
        (*verifier)->addData(body.sliced(at, qMin<qsizetype>(7, body.size() - at)));
    const auto result = (*verifier)->finish();
    if (!result && result.error().isEmpty())
        std::abort();
    return 0;
}
