// The control channel's messages on their own: a snapshot read back as it was sent, the
// panel's requests and the lines that are none, a notice too long for a line cut to fit,
// and the cutting of what arrives into lines whatever the pieces it comes in.

#include "control/control_protocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace control;
using namespace std::chrono_literals;

// Runs the encode and parse functions and the line reader purely in memory, with no connection
// opened. Each slot ending in _data fills a table, and Qt Test calls the slot of the same name
// once per row; a failed check returns from that call, so later checks may rely on earlier ones.
// Round trips go from a value through its message and encode to a line, then through objectOf to
// the parser. The reader test feeds raw bytes instead and keeps one reader for a whole row.
Q_DECLARE_METATYPE(control::FaceState)

namespace {

QJsonObject objectOf(const QByteArray &line)
{
    // Text that does not parse gives an empty object here, not an error. A row that expects
    // refusal must therefore be well-formed JSON, or it would be refused for lacking everything
    // and prove nothing about the member it is meant to test.
    return QJsonDocument::fromJson(line).object();
}

} // namespace

class TestControlProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void snapshotReadsBackAsSent_data()
    {
        QTest::addColumn<FaceState>("state");
        using Supervision = ServerSupervisor::State;
        using Background = BackgroundUpdater::State;
        QTest::newRow("at rest") << FaceState{};
        QTest::newRow("running, watched, waiting for a check") << FaceState{
            true,         false,       Supervision::Watching, std::nullopt, Background::Waiting,
            std::nullopt, std::nullopt};
        // 4500 ms is no whole number of seconds, so a wait rounded to seconds on its way through
        // the line would fail the comparison.
        QTest::newRow("waiting to restart")
            << FaceState{false,           false,        Supervision::Waiting, 4500ms,
                         Background::Off, std::nullopt, std::nullopt};
        // This row fills only updateProgress and the next only fetchProgress, so a mix-up of the
        // two in either direction is noticed.
        QTest::newRow("updating, halfway")
            << FaceState{false,
                         true,
                         Supervision::Idle,
                         std::nullopt,
                         Background::Off,
                         DownloadProgress{5'000'000, 10'000'000, false},
                         std::nullopt};
        // A total of -1 stands for a size that is not known and must come back as -1, neither
        // dropped nor turned into 0.
        QTest::newRow("fetching beside it, no size announced")
            << FaceState{true,
                         false,
                         Supervision::Watching,
                         std::nullopt,
                         Background::Fetching,
                         std::nullopt,
                         DownloadProgress{123, -1, false}};
    }
    void snapshotReadsBackAsSent()
    {
        QFETCH(FaceState, state);
        const QByteArray line = encode(snapshotMessage(state));
        QVERIFY(line.endsWith('\n'));
        // The line break is what ends a message, so one inside the JSON would make the reader see
        // two broken lines.
        QCOMPARE(line.count('\n'), 1);
        const auto read = parseSnapshot(objectOf(line));
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(read->running, state.running);
        QCOMPARE(read->busy, state.busy);
        QCOMPARE(read->supervision, state.supervision);
        QCOMPARE(read->restartWait, state.restartWait);
        QCOMPARE(read->backgroundUpdate, state.backgroundUpdate);
        for (const auto &[got, sent] : {std::pair{read->updateProgress, state.updateProgress},
                                        std::pair{read->fetchProgress, state.fetchProgress}}) {
            // Settles that both sides hold a value or neither does; only then is it sound to
            // dereference got when sent is set.
            QCOMPARE(got.has_value(), sent.has_value());
            if (sent) {
                QCOMPARE(got->received, sent->received);
                QCOMPARE(got->total, sent->total);
                QCOMPARE(got->complete, sent->complete);
            }
        }
    }

    // Each row spoils one thing in an otherwise plausible snapshot, to show that it is refused as
    // a whole and not filled in with defaults.
    void snapshotOfAnotherShapeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no flags") << QByteArray(
            R"({"type":"snapshot","supervision":"Idle","background":"Off"})");
        QTest::newRow("unknown supervision state") << QByteArray(
            R"({"type":"snapshot","running":false,"busy":false,"supervision":"Asleep","background":"Off"})");
        QTest::newRow("negative wait") << QByteArray(
            R"({"type":"snapshot","running":false,"busy":false,"supervision":"Waiting","background":"Off","restartWaitMs":-5})");
        // The update object has received but lacks the other figures, so it cannot become a
        // DownloadProgress.
        QTest::newRow("progress without its figures") << QByteArray(
            R"({"type":"snapshot","running":false,"busy":true,"supervision":"Idle","background":"Off","update":{"received":1}})");
    }
    void snapshotOfAnotherShapeIsRefused()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!parseSnapshot(objectOf(line)));
    }

    // In the refused rows the request column is a filler 0 that is never compared.
    void requestsAreOnlyTheFour_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isRequest");
        QTest::addColumn<int>("request");
        QTest::newRow("power") << QByteArray(R"({"type":"power","id":7})") << true
                               << int(Request::Power);
        // The id comes first here: the order of the members must not matter.
        QTest::newRow("update") << QByteArray(R"({"id":8,"type":"update"})") << true
                                << int(Request::Update);
        QTest::newRow("status") << QByteArray(R"({"type":"status","id":9})") << true
                                << int(Request::Status);
        QTest::newRow("ping") << QByteArray(R"({"type":"ping","id":10})") << true
                              << int(Request::Ping);
        QTest::newRow("no id") << QByteArray(R"({"type":"power"})") << false << 0;
        // The text "7" is not converted to the number 7, nor is 7.5 in the next row cut down to
        // it.
        QTest::newRow("an id that is text")
            << QByteArray(R"({"type":"power","id":"7"})") << false << 0;
        QTest::newRow("a fractional id")
            << QByteArray(R"({"type":"power","id":7.5})") << false << 0;
        // Type and id are both valid here, so the extra member alone must cause the refusal.
        QTest::newRow("a request naming a path")
            << QByteArray(R"({"type":"update","id":1,"from":"C:\\Temp\\Kestavo.exe"})") << false
            << 0;
        QTest::newRow("a setting") << QByteArray(R"({"type":"checkHours","id":1})") << false << 0;
        QTest::newRow("a reply sent back")
            << QByteArray(R"({"type":"reply","id":1})") << false << 0;
    }
    void requestsAreOnlyTheFour()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isRequest);
        QFETCH(int, request);
        const auto parsed = parseRequest(objectOf(line));
        QCOMPARE(bool(parsed), isRequest);
        // The comparison above has settled that parsed holds a request, so it may be dereferenced
        // in this branch.
        if (isRequest) {
            QCOMPARE(int(parsed->request), request);
            // What a panel sends reads back as the same request.
            const auto again = parseRequest(
                objectOf(encode(requestMessage(parsed->request, parsed->id)).trimmed()));
            QVERIFY(again);
            QCOMPARE(again->id, parsed->id);
        }
    }

    void longNoticeIsCutToFitALine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << u"Validador detenido"_qs;
        QTest::newRow("long, one byte a character") << QString(3 * maxMessageBytes, u'a');
        QTest::newRow("long, two bytes a character") << QString(3 * maxMessageBytes, u'ñ');
        // JSON writes each of these as six bytes.
        QTest::newRow("long, escaped characters") << QString(3 * maxMessageBytes, QChar(1));
    }
    void longNoticeIsCutToFitALine()
    {
        QFETCH(QString, text);
        const QByteArray line = encode(noticeMessage(NoticeKind::Error, text));
        // The limit is in encoded bytes, line break included, not in characters of the text.
        QVERIFY(line.size() <= maxMessageBytes);
        const QJsonObject read = objectOf(line);
        QCOMPARE(parseNoticeKind(read.value(u"kind")).value(), NoticeKind::Error);
        const QString shown = read.value(u"text").toString();
        // Tells the short row, 18 characters, from the long ones; it must arrive whole, with no
        // ellipsis.
        if (text.size() < 100) {
            QCOMPARE(shown, text);
            return;
        }
        QVERIFY(shown.endsWith(u" …"_qs));
        // Without the space and the ellipsis, what is left must be an exact beginning of the text.
        // A cut through the two bytes of an ñ or through an escape would break this.
        QVERIFY(text.startsWith(shown.chopped(2)));
        // Cut to fit, not far below it.
        QVERIFY2(line.size() > maxMessageBytes / 2, QByteArray::number(line.size()));
    }

    void readerCutsLinesWhateverThePieces_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("fails");
        const QByteArray two = R"({"type":"ping","id":1})"
                               "\n"
                               R"({"type":"power","id":2})"
                               "\n";
        QTest::newRow("two in one piece") << QByteArrayList{two} << 2 << false;
        QByteArrayList bytes;
        // The 47 bytes become 47 pieces; only the 23rd and the last complete a message.
        for (const char byte : two)
            bytes.append(QByteArray(1, byte));
        QTest::newRow("a byte a piece") << bytes << 2 << false;
        // The first line takes 23 bytes with its break, so 7 bytes of the second follow. An
        // unfinished rest is neither a message nor a failure.
        QTest::newRow("one and a begun one") << QByteArrayList{two.left(30)} << 1 << false;
        // A ping padded to `bytes` with its line break.
        const auto ping = [](qsizetype bytes) {
            const QByteArray begun = R"({"type":"ping","id":1)";
            // The 2 taken off are the closing brace and the line break, so the piece is exactly
            // `bytes` long and the break counts towards the limit.
            return QByteArrayList{begun + QByteArray(bytes - begun.size() - 2, ' ') + "}\n"};
        };
        QTest::newRow("exactly the limit") << ping(maxMessageBytes) << 1 << false;
        QTest::newRow("one byte past it") << ping(maxMessageBytes + 1) << 0 << true;
        // The pieces add up to between 1 and 64 bytes more than the limit. The reader must fail
        // without waiting for a line break, or an endless line would grow its buffer without
        // bound.
        QTest::newRow("past it in small pieces, never ended")
            << QByteArrayList(maxMessageBytes / 64 + 1, QByteArray(64, ' ')) << 0 << true;
        // Valid JSON, but an array: a message has to be an object.
        QTest::newRow("not an object") << QByteArrayList{"[1,2]\n"} << 0 << true;
        QTest::newRow("not JSON") << QByteArrayList{"power\n"} << 0 << true;
    }
    void readerCutsLinesWhateverThePieces()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, messages);
        QFETCH(bool, fails);
        // One reader serves all the pieces of a row, since it has to carry a begun line from one
        // feed to the next.
        LineReader reader;
        int read = 0;
        bool failed = false;
        for (const QByteArray &piece : pieces) {
            const auto got = reader.feed(piece);
            if (!got) {
                failed = true;
                break;
            }
            // A feed may complete no message, one or several, so the sizes are summed.
            read += int(got->size());
        }
        QCOMPARE(failed, fails);
        QCOMPARE(read, messages);
    }
};

// Needs no display: the application object is made without a GUI.
QTEST_GUILESS_MAIN(TestControlProtocol)
#include "test_control_protocol.moc"
