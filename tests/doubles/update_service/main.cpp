// Stands in for the maker's update service: HTTPS on loopback, serving the three files of
// a folder, with faults that a test can switch on while it runs.
//
//   update_service_double --folder DIR [--port N] [--fault "RULE"]...
//       Serves DIR/lastUpdate.txt, DIR/KestavoWindows, DIR/KestavoWindows.minisig and, where
//       they are, DIR/KestavoWindows.zst and DIR/patches/*.zst under /validator/. Port 0 picks a
//       free port. The port is printed on stdout, alone on a line, once the double listens.
//   update_service_double --prepare --folder DIR --executable FILE [--date TEXT]
//                         [--timestamp SECONDS]
//       Copies FILE as DIR/KestavoWindows, signs it with the test key and writes TEXT (by
//       default the current time) into DIR/lastUpdate.txt. With --timestamp the signature's
//       trusted comment says it was signed at SECONDS (Unix time), in minisign's own form.
//       --compressed also writes DIR/KestavoWindows.zst, and each --patch-from OLDER writes
//       DIR/patches/<SHA-256 of OLDER>.zst, FILE as a zstd patch from OLDER.
//   update_service_double --compress --input FILE --output OUT [--reference OLDER]
//                         [--unknown-size]
//       Writes FILE as one zstd frame to OUT, a patch from OLDER where given; with
//       --unknown-size the frame does not say how large FILE is, as a streaming encoder's.
//
// Fault rules, one per --fault or per line of DIR/faults.txt (read again for every request,
// so a running double can be switched). FILE is KestavoWindows, KestavoWindows.minisig,
// lastUpdate.txt, KestavoWindows.zst, patches/NAME.zst, patches/* (every patch) or *:
//   FILE status CODE         answer CODE with a short text body
//   FILE redirect N [CODE]   N redirects before the file (codes 301/302/303/307/308 in turn)
//   FILE loop                redirects that come back to an address already visited
//   FILE to-http             a redirect to the same path over plain http
//   FILE redirect-to URL     a redirect to URL, as a service that hands its downloads to a CDN
//   FILE drop BYTES          announce the whole file, send BYTES of it, close the connection
//   FILE reset BYTES         announce the whole file, send BYTES of it, reset the connection
//   FILE stall BYTES         announce the whole file, send BYTES of it, then nothing
//   FILE tamper OFFSET       flip the bits of the body's byte at OFFSET
//   FILE content-type TYPE   send TYPE as Content-Type
//   FILE no-length           send no Content-Length: the body ends when the connection does
//   FILE extra BYTES         after the announced body, BYTES more on the connection, then close
//   FILE chunked             send the body in chunked transfer coding, without a length
//                            (with drop, the connection closes before the last chunk)
//   FILE trickle BYTES MS    send the body BYTES at a time, one piece every MS milliseconds
//   FILE drop-at PERCENT     announce the answer, close the connection once the body has
//                            reached PERCENT % of the file (a resumed one too)
//   FILE no-etag             send no ETag, so that Last-Modified is the only validator
// Every file is served with a strong ETag (its content's digest) and its Last-Modified; a
// GET with "Range: bytes=N-" gets 206 and the rest from N, or 416 when N is past the end,
// unless its If-Range names another validator, which gets the whole file with 200.
// Every request is appended to DIR/requests.log as "METHOD PATH", and every file's answer
// to DIR/answers.log as "STATUS PATH", followed by " Range: VALUE" and " If-Range: VALUE"
// when the request had them.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTextStream>
#include <QTimer>

#include <QCryptographicHash>
#include <QRegularExpression>

#include <zstd.h>

#include <cstdio>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/socket.h>
using NativeSocket = int;
#endif

namespace {

const QStringList _servedFiles{QStringLiteral("lastUpdate.txt"), QStringLiteral("KestavoWindows"),
                               QStringLiteral("KestavoWindows.minisig"),
                               QStringLiteral("KestavoWindows.zst")};

bool _isServed(const QString &file)
{
    static const QRegularExpression patch(QStringLiteral("^patches/[0-9a-f]{64}\\.zst$"));
    return _servedFiles.contains(file) || patch.match(file).hasMatch();
}
constexpr qint64 _sendPiece = 256 * 1024;
constexpr qint64 _sendAhead = 1024 * 1024;

struct Fault
{
    QString mode;
    QStringList arguments;
};

// The rules that apply to `file`, from the command line and the control file.
QList<Fault> _faultsFor(const QString &folder, const QStringList &commandLineRules,
                        const QString &file)
{
    QStringList rules = commandLineRules;
    QFile control(QDir(folder).filePath(QStringLiteral("faults.txt")));
    if (control.open(QIODevice::ReadOnly | QIODevice::Text))
        rules += QString::fromUtf8(control.readAll()).split(u'\n');
    QList<Fault> faults;
    for (const QString &rule : rules) {
        QStringList words = rule.split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2 || words.first().startsWith(u'#'))
            continue;
        const bool anyPatch = words[0] == u"patches/*" && file.startsWith(u"patches/");
        if (words[0] != file && words[0] != u"*" && !anyPatch)
            continue;
        Fault fault{words[1], words.mid(2)};
        if (fault.mode == u"content-type")
            fault.arguments = QStringList{words.mid(2).join(u' ')};
        faults.append(fault);
    }
    return faults;
}

std::optional<Fault> _find(const QList<Fault> &faults, const QString &mode)
{
    for (const Fault &fault : faults)
        if (fault.mode == mode)
            return fault;
    return std::nullopt;
}

QByteArray _reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// One client connection; requests on it are answered one after another.
class Connection final : public QObject
{
    Q_OBJECT
public:
    Connection(QSslSocket *socket, QString folder, QStringList rules)
        : m_socket(socket), m_folder(std::move(folder)), m_rules(std::move(rules))
    {
        m_socket->setParent(this);
        connect(m_socket, &QSslSocket::readyRead, this, &Connection::readRequests);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::sendMore);
        connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QSslSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
    }

private:
    void readRequests()
    {
        m_input += m_socket->readAll();
        while (!m_body) {
            const auto end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = m_input.left(end);
            m_input.remove(0, end + 4);
            answer(head);
        }
    }

    void record(const QByteArray &requestLine)
    {
        QFile log(QDir(m_folder).filePath(QStringLiteral("requests.log")));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(requestLine + '\n');
    }

    void recordAnswer(int status, const QString &file)
    {
        QByteArray line = QByteArray::number(status) + " /validator/" + file.toUtf8();
        if (!m_range.isEmpty())
            line += " Range: " + m_range;
        if (!m_ifRange.isEmpty())
            line += " If-Range: " + m_ifRange;
        QFile log(QDir(m_folder).filePath(QStringLiteral("answers.log")));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(line + '\n');
    }

    void sendHead(int status, const QList<QByteArray> &headers, qint64 length)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + _reason(status) + "\r\n";
        for (const QByteArray &header : headers)
            head += header + "\r\n";
        if (length >= 0)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        else if (m_chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += m_closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        m_socket->write(head);
    }

    void sendSmall(int status, const QList<QByteArray> &headers, const QByteArray &body)
    {
        sendHead(status, headers, body.size());
        m_socket->write(body);
        if (m_closeAfter)
            m_socket->disconnectFromHost();
    }

    void redirect(int status, const QByteArray &location)
    {
        sendSmall(status, {"Location: " + location, "Content-Type: text/plain"}, "moved\n");
    }

    void answer(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QByteArray host;
        m_closeAfter = false;
        m_range.clear();
        m_ifRange.clear();
        for (const QByteArray &line : lines.mid(1)) {
            const auto colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "host")
                host = value;
            if (name == "connection" && value.toLower() == "close")
                m_closeAfter = true;
            if (name == "range")
                m_range = value;
            if (name == "if-range")
                m_ifRange = value;
        }
        record(lines.value(0).trimmed());
        if (requestLine.size() != 3) {
            m_closeAfter = true;
            return sendSmall(400, {}, "bad request\n");
        }
        if (requestLine[0] != "GET")
            return sendSmall(405, {}, "only GET\n");

        QString path = QString::fromUtf8(requestLine[1]);
        // /hop/K/validator/FILE: K more redirects to go. /loop/a|b/validator/FILE: a loop.
        int hopsLeft = -1;
        QString loopLeg;
        const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
        if (parts.size() == 4 && parts[0] == u"hop") {
            hopsLeft = parts[1].toInt();
            path = u'/' + parts.mid(2).join(u'/');
        } else if (parts.size() == 4 && parts[0] == u"loop") {
            loopLeg = parts[1];
            path = u'/' + parts.mid(2).join(u'/');
        }
        const QString prefix = QStringLiteral("/validator/");
        const QString file = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
        if (!_isServed(file))
            return sendSmall(404, {"Content-Type: text/plain"}, "not found\n");

        const QList<Fault> faults = _faultsFor(m_folder, m_rules, file);
        const QByteArray filePath = "/validator/" + file.toUtf8();
        const QByteArray origin = "https://" + host;

        if (!loopLeg.isEmpty())
            return redirect(302,
                            loopLeg == u"a" ? "/loop/b" + filePath : origin + "/loop/a" + filePath);
        if (hopsLeft > 0) {
            const auto fault = _find(faults, QStringLiteral("redirect"));
            const int code = fault && fault->arguments.size() > 1
                                 ? fault->arguments[1].toInt()
                                 : QList<int>{301, 302, 303, 307, 308}[hopsLeft % 5];
            // Absolute and relative Locations in turn, as real services send both.
            const QByteArray next = "/hop/" + QByteArray::number(hopsLeft - 1) + filePath;
            return redirect(code, hopsLeft % 2 ? origin + next : next);
        }
        if (hopsLeft < 0) {
            if (const auto fault = _find(faults, QStringLiteral("status")))
                return sendSmall(fault->arguments.value(0).toInt(), {"Content-Type: text/plain"},
                                 "fault\n");
            if (const auto fault = _find(faults, QStringLiteral("redirect"))) {
                const int hops = fault->arguments.value(0).toInt();
                const int code = fault->arguments.size() > 1 ? fault->arguments[1].toInt() : 302;
                if (hops > 0)
                    return redirect(code, "/hop/" + QByteArray::number(hops - 1) + filePath);
            }
            if (_find(faults, QStringLiteral("loop")))
                return redirect(302, "/loop/a" + filePath);
            if (_find(faults, QStringLiteral("to-http")))
                return redirect(302, "http://" + host + filePath);
            if (const auto fault = _find(faults, QStringLiteral("redirect-to")))
                return redirect(302, fault->arguments.value(0).toUtf8());
        }
        serveFile(file, faults);
    }

    void serveFile(const QString &file, const QList<Fault> &faults)
    {
        auto body = std::make_unique<QFile>(QDir(m_folder).filePath(file));
        if (!body->open(QIODevice::ReadOnly))
            return sendSmall(404, {"Content-Type: text/plain"}, "missing\n");
        QByteArray type = file == u"KestavoWindows" ? "application/octet-stream"
                          : file.endsWith(u".zst")  ? "application/zstd"
                                                    : "text/plain; charset=utf-8";
        if (const auto fault = _find(faults, QStringLiteral("content-type")))
            type = fault->arguments.value(0).toUtf8();
        m_limit = -1;
        m_stallAfter = false;
        m_resetAfter = false;
        if (const auto fault = _find(faults, QStringLiteral("drop")))
            m_limit = fault->arguments.value(0).toLongLong();
        if (const auto fault = _find(faults, QStringLiteral("reset"))) {
            m_limit = fault->arguments.value(0).toLongLong();
            m_resetAfter = true;
        }
        if (const auto fault = _find(faults, QStringLiteral("stall"))) {
            m_limit = fault->arguments.value(0).toLongLong();
            m_stallAfter = true;
        }
        m_tamperAt = -1;
        if (const auto fault = _find(faults, QStringLiteral("tamper")))
            m_tamperAt = fault->arguments.value(0).toLongLong();
        m_trickle = -1;
        if (const auto fault = _find(faults, QStringLiteral("trickle"))) {
            m_trickle = fault->arguments.value(0).toLongLong();
            m_trickleEvery = fault->arguments.value(1).toInt();
        }
        m_extra = 0;
        if (const auto fault = _find(faults, QStringLiteral("extra"))) {
            m_extra = fault->arguments.value(0).toLongLong();
            m_closeAfter = true;
        }
        m_sent = 0;
        m_chunked = _find(faults, QStringLiteral("chunked")).has_value();
        const bool announced = !m_chunked && !_find(faults, QStringLiteral("no-length"));
        if (!announced && !m_chunked)
            m_closeAfter = true;

        // The validators of this content, as web servers make them: every new build written
        // into the folder has another modification time.
        const qint64 size = body->size();
        const QDateTime modified = QFileInfo(*body).lastModified().toUTC();
        const QByteArray etag = '"' + QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '-' +
                                QByteArray::number(size, 16) + '"';
        const QByteArray lastModified =
            QLocale::c()
                .toString(modified, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                .toLatin1();
        QList<QByteArray> headers{"Content-Type: " + type, "Last-Modified: " + lastModified,
                                  "Accept-Ranges: bytes"};
        const bool sendEtag = !_find(faults, QStringLiteral("no-etag"));
        if (sendEtag)
            headers.append("ETag: " + etag);
        const bool sameContent =
            m_ifRange.isEmpty() || (sendEtag && m_ifRange == etag) || m_ifRange == lastModified;
        qint64 from = 0;
        int status = 200;
        if (!m_range.isEmpty() && sameContent && m_range.startsWith("bytes=") &&
            m_range.endsWith('-')) {
            from = m_range.mid(6, m_range.size() - 7).toLongLong();
            if (from >= size) {
                recordAnswer(416, file);
                return sendSmall(416, {"Content-Range: bytes */" + QByteArray::number(size)},
                                 QByteArray());
            }
            status = 206;
            headers.append("Content-Range: bytes " + QByteArray::number(from) + '-' +
                           QByteArray::number(size - 1) + '/' + QByteArray::number(size));
            body->seek(from);
        }
        m_offset = from;
        if (const auto fault = _find(faults, QStringLiteral("drop-at")))
            m_limit = qMax<qint64>(0, size * fault->arguments.value(0).toLongLong() / 100 - from);
        recordAnswer(status, file);
        sendHead(status, headers, announced ? size - from : -1);
        m_body = std::move(body);
        if (m_trickle > 0)
            QTimer::singleShot(m_trickleEvery, this, &Connection::tricklePiece);
        else
            sendMore();
    }

    void sendMore()
    {
        if (!m_body)
            return;
        if (m_trickle > 0)
            return; // tricklePiece sends it
        while (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < _sendAhead) {
            qint64 want = _sendPiece;
            if (m_limit >= 0)
                want = qMin(want, m_limit - m_sent);
            QByteArray piece = want > 0 ? m_body->read(want) : QByteArray();
            if (piece.isEmpty()) {
                finishBody();
                return;
            }
            const qint64 at = m_offset + m_sent; // where the piece begins in the file
            if (m_tamperAt >= at && m_tamperAt < at + piece.size())
                piece[m_tamperAt - at] = static_cast<char>(~piece[m_tamperAt - at]);
            m_sent += piece.size();
            writeBody(piece);
        }
    }

    void writeBody(const QByteArray &piece)
    {
        if (m_chunked)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
    }

    void tricklePiece()
    {
        if (!m_body)
            return;
        const QByteArray piece = m_body->read(m_trickle);
        if (piece.isEmpty())
            return finishBody();
        m_sent += piece.size();
        writeBody(piece);
        QTimer::singleShot(m_trickleEvery, this, &Connection::tricklePiece);
    }

    void finishBody()
    {
        const bool cut = m_limit >= 0 && m_offset + m_sent < m_body->size();
        m_body.reset();
        if (cut && m_stallAfter)
            return; // the client waits for the rest in vain; input is no longer read
        if (cut && m_resetAfter)
            return reset();
        if (!cut && m_chunked)
            m_socket->write("0\r\n\r\n");
        if (!cut && m_extra > 0)
            m_socket->write(QByteArray(m_extra, 'x'));
        if (cut || m_closeAfter) {
            m_socket->disconnectFromHost();
            return;
        }
        readRequests();
    }

    // Ends the connection with a reset, as a middlebox or a peer that crashed does: a zero
    // linger time makes the close send RST instead of FIN.
    void reset()
    {
        m_socket->flush();
        linger option{1, 0};
        setsockopt(static_cast<NativeSocket>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                   reinterpret_cast<const char *>(&option), sizeof(option));
        m_socket->abort();
    }

    QSslSocket *m_socket;
    QString m_folder;
    QStringList m_rules;
    QByteArray m_input;
    std::unique_ptr<QFile> m_body;
    QByteArray m_range;
    QByteArray m_ifRange;
    qint64 m_offset = 0; // where in the file the body began
    qint64 m_sent = 0;
    qint64 m_limit = -1;
    qint64 m_tamperAt = -1;
    qint64 m_trickle = -1;
    int m_trickleEvery = 0;
    qint64 m_extra = 0;
    bool m_chunked = false;
    bool m_stallAfter = false;
    bool m_resetAfter = false;
    bool m_closeAfter = false;
};

QByteArray _readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `input` as one zstd frame into `output`, the way the maker's script makes them: level 19,
// long-distance matching, a checksum, and `reference` as the patch's older build.
bool compressFrame(const QString &input, const QString &output,
                   const std::optional<QString> &reference, bool unknownSize)
{
    QTextStream err(stderr);
    const QByteArray source = _readWhole(input);
    const QByteArray older = reference ? _readWhole(*reference) : QByteArray();
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    if (reference)
        ZSTD_CCtx_refPrefix(context.get(), older.constData(), size_t(older.size()));
    // A streaming encoder's frame: no size, and a window of its own (1 MiB).
    if (unknownSize)
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, 20);
    else
        ZSTD_CCtx_setPledgedSrcSize(context.get(), size_t(source.size()));
    QByteArray frame(qsizetype(ZSTD_compressBound(size_t(source.size()))), Qt::Uninitialized);
    ZSTD_outBuffer out{frame.data(), size_t(frame.size()), 0};
    ZSTD_inBuffer in{source.constData(), size_t(source.size()), 0};
    // Given in one piece with the frame's end, the input's size would go into the frame: a
    // streaming encoder takes it first and ends the frame after.
    if (unknownSize) {
        while (in.pos < in.size) {
            const size_t taken = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue);
            if (ZSTD_isError(taken)) {
                err << "zstd: " << ZSTD_getErrorName(taken) << Qt::endl;
                return false;
            }
        }
    }
    size_t left = 0;
    do {
        left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) {
            err << "zstd: " << ZSTD_getErrorName(left) << Qt::endl;
            return false;
        }
    } while (left != 0);
    frame.truncate(qsizetype(out.pos));
    QDir().mkpath(QFileInfo(output).absolutePath());
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(frame) != frame.size()) {
        err << "cannot write " << output << Qt::endl;
        return false;
    }
    return true;
}

QString _sha256Of(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(_readWhole(path), QCryptographicHash::Sha256).toHex());
}

int prepare(const QString &folder, const QString &executable, const QString &date,
            const QString &keyFile, const QString &timestamp, bool compressed,
            const QStringList &patchesFrom)
{
    QTextStream err(stderr);
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(QStringLiteral("KestavoWindows"));
    QFile::remove(target);
    if (!QFile::copy(executable, target)) {
        err << "cannot copy " << executable << " to " << target << Qt::endl;
        return 1;
    }
    QProcess minisign;
    minisign.setWorkingDirectory(folder);
    // The test key has no password, so minisign asks for none.
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("-s"),
                          keyFile,
                          QStringLiteral("-m"),
                          QStringLiteral("KestavoWindows"),
                          QStringLiteral("-x"),
                          QStringLiteral("KestavoWindows.minisig")};
    // minisign's own trusted comment, with the signer's clock set to the given time.
    if (!timestamp.isEmpty())
        arguments += {QStringLiteral("-t"),
                      QStringLiteral("timestamp:%1\tfile:KestavoWindows\thashed").arg(timestamp)};
    minisign.start(QStringLiteral("minisign"), arguments);
    minisign.closeWriteChannel();
    if (!minisign.waitForFinished(600000) || minisign.exitStatus() != QProcess::NormalExit ||
        minisign.exitCode() != 0) {
        err << "minisign failed: " << minisign.errorString() << ' '
            << QString::fromLocal8Bit(minisign.readAllStandardError()) << Qt::endl;
        return 1;
    }
    QFile stamp(QDir(folder).filePath(QStringLiteral("lastUpdate.txt")));
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "cannot write " << stamp.fileName() << Qt::endl;
        return 1;
    }
    stamp.write(date.toUtf8());
    if (compressed &&
        !compressFrame(target, QDir(folder).filePath(QStringLiteral("KestavoWindows.zst")),
                       std::nullopt, false))
        return 1;
    for (const QString &older : patchesFrom) {
        const QString patch =
            QDir(folder).filePath(QStringLiteral("patches/%1.zst").arg(_sha256Of(older)));
        if (!compressFrame(target, patch, older, false))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Served folder"),
                                          QStringLiteral("dir"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port, 0 = any"),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption faultOption(QStringLiteral("fault"), QStringLiteral("Fault rule"),
                                         QStringLiteral("rule"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("Certificate"),
                                        QStringLiteral("pem"),
                                        QStringLiteral(ARDELO_TEST_PKI_DIR "/server.pem"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Private key"),
                                       QStringLiteral("pem"),
                                       QStringLiteral(ARDELO_TEST_PKI_DIR "/server.key"));
    const QCommandLineOption prepareOption(QStringLiteral("prepare"),
                                           QStringLiteral("Prepare the folder and exit"));
    const QCommandLineOption executableOption(QStringLiteral("executable"),
                                              QStringLiteral("Executable to publish"),
                                              QStringLiteral("file"));
    const QCommandLineOption dateOption(QStringLiteral("date"), QStringLiteral("Published date"),
                                        QStringLiteral("text"));
    const QCommandLineOption signKeyOption(
        QStringLiteral("sign-key"), QStringLiteral("minisign secret key"), QStringLiteral("file"),
        QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.key"));
    const QCommandLineOption timestampOption(QStringLiteral("timestamp"),
                                             QStringLiteral("Signed at, in Unix seconds"),
                                             QStringLiteral("seconds"));
    const QCommandLineOption compressedOption(QStringLiteral("compressed"),
                                              QStringLiteral("Also publish the compressed build"));
    const QCommandLineOption patchFromOption(QStringLiteral("patch-from"),
                                             QStringLiteral("Also publish a patch from OLDER"),
                                             QStringLiteral("older"));
    const QCommandLineOption compressOption(QStringLiteral("compress"),
                                            QStringLiteral("Write one zstd frame and exit"));
    const QCommandLineOption inputOption(QStringLiteral("input"), QStringLiteral("Frame's input"),
                                         QStringLiteral("file"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QStringLiteral("Frame's file"),
                                          QStringLiteral("file"));
    const QCommandLineOption referenceOption(
        QStringLiteral("reference"), QStringLiteral("Patch's older build"), QStringLiteral("file"));
    const QCommandLineOption unknownSizeOption(QStringLiteral("unknown-size"),
                                               QStringLiteral("Frame without the input's size"));
    parser.addOptions({folderOption, portOption, faultOption, certOption, keyOption, prepareOption,
                       executableOption, dateOption, signKeyOption, timestampOption,
                       compressedOption, patchFromOption, compressOption, inputOption, outputOption,
                       referenceOption, unknownSizeOption});
    parser.process(app);

    if (parser.isSet(compressOption))
        return compressFrame(parser.value(inputOption), parser.value(outputOption),
                             parser.isSet(referenceOption)
                                 ? std::optional(parser.value(referenceOption))
                                 : std::nullopt,
                             parser.isSet(unknownSizeOption))
                   ? 0
                   : 1;

    const QString folder = QFileInfo(parser.value(folderOption)).absoluteFilePath();
    if (parser.value(folderOption).isEmpty()) {
        std::fprintf(stderr, "--folder is required\n");
        return 2;
    }
    if (parser.isSet(prepareOption)) {
        const QString date = parser.isSet(dateOption)
                                 ? parser.value(dateOption)
                                 : QDateTime::currentDateTimeUtc().toString(
                                       QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        return prepare(folder, parser.value(executableOption), date, parser.value(signKeyOption),
                       parser.value(timestampOption), parser.isSet(compressedOption),
                       parser.values(patchFromOption));
    }

    QFile certFile(parser.value(certOption));
    QFile keyFile(parser.value(keyOption));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the certificate or key\n");
        return 2;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(QSslCertificate::fromDevice(&certFile, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate

    const QStringList rules = parser.values(faultOption);
    std::vector<std::unique_ptr<QSslServer>> servers;
    const auto listen = [&](const QHostAddress &address, quint16 port) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(tls);
        QObject::connect(server.get(), &QSslServer::pendingConnectionAvailable, server.get(),
                         [server = server.get(), folder, rules] {
                             while (auto *socket =
                                        qobject_cast<QSslSocket *>(server->nextPendingConnection()))
                                 new Connection(socket, folder, rules);
                         });
        if (!server->listen(address, port))
            return quint16(0);
        const quint16 chosen = server->serverPort();
        servers.push_back(std::move(server));
        return chosen;
    };
    const quint16 port = listen(QHostAddress::LocalHost, parser.value(portOption).toUShort());
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n",
                     qPrintable(parser.value(portOption)));
        return 2;
    }
    listen(QHostAddress::LocalHostIPv6, port); // "localhost" may resolve to ::1 first
    std::printf("%u\n", port);
    std::fflush(stdout);
    return app.exec();
}

#include "main.moc"
