// A stand-in for the validator server Kestavo.exe: plain HTTP on port 5001 with GET /config
// and three small pages, and output on both standard streams.
//
// The panel starts it without arguments in its data folder, so its behaviour comes from
// KESTAVO_DOUBLE_* environment variables, overridden by "kestavo-double.conf" (key=value
// lines) in its working directory:
//   mode           ok (200 with JSON, the default) | 204 | 404 | not-listening |
//                  hold (accepts and never answers) | bad-json (200, JSON type, broken body)
//                  | text (the JSON answer labelled text/plain) | array | string (a JSON
//                  array or string) | no-paths | config-number | no-gym | gym-number |
//                  huge (2 MiB of JSON, then the connection is held open) | cut (closes
//                  half-way through the announced body) | longer (more bytes after the
//                  announced body) | no-length (no Content-Length: the close ends it) |
//                  chunked (the body in chunked transfer coding)
//   gym_url        the gymUrl that /config reports (https://demo.gyms.ardelo.test)
//   config_path    the paths.config that /config reports instead of its own file's path
//   redirect_to    an address: GET /config without a query is answered "302 Found" to it,
//                  and with a query as ever (so that a redirect back to the double ends
//                  there); with stop_answering_after_ms, only from then on, instead of held
//   answer_gate    a file name: GET /config is answered only once that file exists in the
//                  working directory, so a test decides when an answer check may pass
//   listen_after_ms  begin listening only so many ms after its start (0: at once), as a
//                  validator that is slow to come up
//   tick_ms        print a line on each stream every so many ms (0: never)
//   exit_after_ms  exit by itself after so many ms (0: never), with status exit_code (0)
//   stop_answering_after_ms  from so many ms after its start, hold every GET /config
//                  without an answer, as a server that hangs does (0: never)
//   count_from     start (the default) | answer: exit_after_ms and stop_answering_after_ms
//                  count from the first answered GET /config instead of the start, so a
//                  start's answer check comes first however slowly the double started
//   fail_once      1: exit_after_ms, stop_answering_after_ms and redirect_to hold only for
//                  the first start in the working directory, which leaves
//                  "kestavo-double.failed" behind when it fails; later starts find it there
//                  and keep running
//   flood_bytes    write this many bytes to stdout and as many to stderr, as fast as it can
//   flood_stderr_bytes  as many on stderr instead (flood_bytes by default)
//   flood_exit     1: exit as soon as the flood (or the paced lines) is written
//   lines          write this many lines of 64 bytes, one write each, every tenth on
//                  stderr, at lines_per_second (20000 by default): a chatty server's pace.
//                  Line i reads "%010d" of i, a blank, letters, CR LF (pacedLine below)
//   burst_gate     a file name: the flood or the lines begin only once it exists in the
//                  working directory, so that a measure can begin just before them
//   sigpipe        ignore (the default): a write to a closed pipe only fails | inherit:
//                  keep the disposition the launcher gave it, so that only the panel
//                  decides whether such a write ends it
//   close          obey (the default) | refuse: turn down every request to end that a
//                  program may turn down, as a server busy with its own shutdown does: on
//                  Windows a console control handler takes Ctrl+C and Ctrl+Break and holds
//                  the console's close (which the system then ends on its own, after its
//                  wait), and a hidden window of its own swallows WM_CLOSE, which taskkill
//                  without /F sends; elsewhere SIGTERM, SIGINT and SIGHUP are caught and
//                  ignored. Each refused request is counted as "closeRequests" in the stats
// A line "#kestavo-double key=value ..." at the very end of its own executable file (which
// a program ignores) overrides them all, so that two builds installed in one data folder
// can behave differently: a published release that answers 500, say, and the one before.
// mode 500 answers GET /config with status 500.
// Its configuration file is "config dir/kestavo.json" in the working directory, created
// when missing; /config reports its absolute path. Every request is appended, as "peer
// method target", to "kestavo-double.requests" in the working directory.
// Every byte it writes is counted in "kestavo-double.stats" (JSON), rewritten after the flood
// and after every later line, so a reader can tell how much output there was to capture,
// and "ticks" counts the ticks it has lived through, written or not.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

struct Switches
{
    QString mode = QStringLiteral("ok");
    QString gymUrl = QStringLiteral("https://demo.gyms.ardelo.test");
    int tickMs = 0;
    int listenAfterMs = 0;
    int exitAfterMs = 0;
    int exitCode = 0;
    int stopAnsweringAfterMs = 0;
    bool failOnce = false;
    bool countFromAnswer = false;
    qint64 floodBytes = 0;
    qint64 floodStderrBytes = 0;
    bool floodExit = false;
    bool ignoreSigpipe = true;
    bool refuseClose = false;
    QString answerGate;
    qint64 lines = 0;
    int linesPerSecond = 20000;
    QString burstGate;
    QString configPath;
    QByteArray redirectTo;
};

const QString failedMark = QStringLiteral("kestavo-double.failed");

// Left behind by a start that failed on purpose, for fail_once.
void markFailed()
{
    QFile mark(failedMark);
    if (!mark.open(QIODevice::WriteOnly))
        std::perror("kestavo-double.failed");
}

Switches readSwitches(const QString &executable)
{
    QHash<QString, QString> values;
    const QStringList keys{u"mode"_qs,
                           u"tick_ms"_qs,
                           u"exit_after_ms"_qs,
                           u"flood_bytes"_qs,
                           u"flood_exit"_qs,
                           u"gym_url"_qs,
                           u"flood_stderr_bytes"_qs,
                           u"sigpipe"_qs,
                           u"close"_qs,
                           u"answer_gate"_qs,
                           u"exit_code"_qs,
                           u"stop_answering_after_ms"_qs,
                           u"fail_once"_qs,
                           u"lines"_qs,
                           u"lines_per_second"_qs,
                           u"burst_gate"_qs,
                           u"listen_after_ms"_qs,
                           u"config_path"_qs,
                           u"count_from"_qs,
                           u"redirect_to"_qs};
    for (const QString &key : keys) {
        const QByteArray name = "KESTAVO_DOUBLE_" + key.toUpper().toLatin1();
        if (qEnvironmentVariableIsSet(name.constData()))
            values.insert(key, qEnvironmentVariable(name.constData()));
    }
    QFile file(u"kestavo-double.conf"_qs);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0 && !line.startsWith(u'#'))
                values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    QFile self(executable);
    if (self.open(QIODevice::ReadOnly) && self.seek(qMax<qint64>(0, self.size() - 4096))) {
        const QByteArray tail = self.readAll();
        constexpr QByteArrayView marker = "\n#kestavo-double ";
        const qsizetype at = tail.lastIndexOf(marker);
        if (at >= 0)
            for (const QByteArray &pair : tail.mid(at + marker.size()).trimmed().split(' ')) {
                const qsizetype equals = pair.indexOf('=');
                if (equals > 0)
                    values.insert(QString::fromUtf8(pair.left(equals)),
                                  QString::fromUtf8(pair.mid(equals + 1)));
            }
    }
    Switches switches;
    switches.mode = values.value(u"mode"_qs, switches.mode);
    switches.gymUrl = values.value(u"gym_url"_qs, switches.gymUrl);
    switches.configPath = values.value(u"config_path"_qs);
    switches.tickMs = values.value(u"tick_ms"_qs).toInt();
    switches.listenAfterMs = values.value(u"listen_after_ms"_qs).toInt();
    switches.exitAfterMs = values.value(u"exit_after_ms"_qs).toInt();
    switches.exitCode = values.value(u"exit_code"_qs).toInt();
    switches.stopAnsweringAfterMs = values.value(u"stop_answering_after_ms"_qs).toInt();
    switches.failOnce = values.value(u"fail_once"_qs) == u"1"_qs;
    switches.countFromAnswer = values.value(u"count_from"_qs) == u"answer"_qs;
    switches.redirectTo = values.value(u"redirect_to"_qs).toUtf8();
    if (switches.failOnce && QFileInfo::exists(failedMark)) {
        switches.exitAfterMs = 0;
        switches.stopAnsweringAfterMs = 0;
        switches.redirectTo.clear();
    }
    switches.floodBytes = values.value(u"flood_bytes"_qs).toLongLong();
    switches.floodStderrBytes =
        values.value(u"flood_stderr_bytes"_qs, QString::number(switches.floodBytes)).toLongLong();
    switches.floodExit = values.value(u"flood_exit"_qs) == u"1"_qs;
    switches.ignoreSigpipe = values.value(u"sigpipe"_qs) != u"inherit"_qs;
    switches.refuseClose = values.value(u"close"_qs) == u"refuse"_qs;
    switches.answerGate = values.value(u"answer_gate"_qs);
    switches.lines = values.value(u"lines"_qs).toLongLong();
    switches.linesPerSecond = values.value(u"lines_per_second"_qs, u"20000"_qs).toInt();
    switches.burstGate = values.value(u"burst_gate"_qs);
    return switches;
}

std::atomic<qint64> writtenBytes[3];
std::atomic<qint64> floodStartMs{0};
std::atomic<qint64> floodEndMs{0};
// Ticks whose lines have been written (or tried: a reader may have gone).
std::atomic<qint64> ticks{0};
// Requests to end that close=refuse turned down, and whether it is turning them down yet.
std::atomic<int> closeRequests{0};
std::atomic<bool> refusingClose{false};

// Unbuffered, so every line reaches the pipe at once, as a server's log line would.
void writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written <= 0)
            return; // the reader is gone; a server carries on without its console
        writtenBytes[fd] += written;
        data += written;
        size -= written;
    }
}

// In the system's code page, as a server's console output is (UTF-8 on Linux).
void say(int fd, const QString &text)
{
    const QByteArray bytes =
        (fd == STDERR_FILENO ? u"[stderr] "_qs + text : text).toLocal8Bit() + "\r\n";
    writeAll(fd, bytes.constData(), bytes.size());
}

void writeStats()
{
    QSaveFile file(u"kestavo-double.stats"_qs);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QJsonObject stats{{u"stdoutBytes"_qs, writtenBytes[STDOUT_FILENO].load()},
                            {u"stderrBytes"_qs, writtenBytes[STDERR_FILENO].load()},
                            {u"floodStartMs"_qs, floodStartMs.load()},
                            {u"floodEndMs"_qs, floodEndMs.load()},
                            {u"ticks"_qs, ticks.load()},
                            {u"refusesClose"_qs, refusingClose.load()},
                            {u"closeRequests"_qs, closeRequests.load()}};
    file.write(QJsonDocument(stats).toJson(QJsonDocument::Compact));
    file.commit();
}

void flood(int fd, qint64 bytes)
{
    QByteArray line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
    QByteArray chunk;
    while (chunk.size() < 64 * 1024)
        chunk += line;
    while (bytes > 0) {
        const qint64 size = std::min<qint64>(bytes, chunk.size());
        writeAll(fd, chunk.constData(), size);
        bytes -= size;
    }
}

// Line `number` of the paced lines: 64 bytes that say which line they are.
QByteArray pacedLine(qint64 number)
{
    QByteArray line = QByteArray::number(number).rightJustified(10, '0') + ' ';
    line +=
        QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").left(62 - line.size());
    return line + "\r\n";
}

// One write per line at a steady pace, as a server that logs each event as it happens.
void pacedLines(qint64 lines, int perSecond)
{
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds period(1000000000LL / std::max(1, perSecond));
    for (qint64 number = 0; number < lines; ++number) {
        std::this_thread::sleep_until(start + number * period);
        const QByteArray line = pacedLine(number);
        writeAll(number % 10 == 9 ? STDERR_FILENO : STDOUT_FILENO, line.constData(), line.size());
    }
}

void waitForFile(const QString &name)
{
    while (!name.isEmpty() && !QFileInfo::exists(name))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

QByteArray response(int status, const QByteArray &reason, const QByteArray &type,
                    const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (!type.isEmpty())
        head += "Content-Type: " + type + "\r\n";
    if (status != 204)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
}

QByteArray page(const QByteArray &title)
{
    return response(200, "OK", "text/html; charset=utf-8",
                    "<!doctype html><html><head><title>" + title + "</title></head><body><h1>" +
                        title + "</h1></body></html>");
}

#ifdef _WIN32
// Runs on a thread that the system starts for the event.
BOOL WINAPI refuseConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ++closeRequests;
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // Returning would let the system end the process at once: held, it waits first.
        ++closeRequests;
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK refusingWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        ++closeRequests;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Never shown: taskkill looks for a process's top-level windows, shown or not. Its
// messages arrive through the application's own event loop, which dispatches them.
bool refuseClose()
{
    if (!SetConsoleCtrlHandler(refuseConsoleEvent, TRUE))
        return false;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = refusingWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KestavoDoubleWindow";
    return RegisterClassW(&windowClass) &&
           CreateWindowExW(0, windowClass.lpszClassName, L"Kestavo double", WS_OVERLAPPEDWINDOW, 0,
                           0, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
}
#else
void refuseSignal(int)
{
    ++closeRequests;
}

bool refuseClose()
{
    struct sigaction action = {};
    action.sa_handler = refuseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}
#endif

class Double final : public QObject
{
public:
    Double(Switches switches, QString configPath)
        : m_switches(std::move(switches)), m_configPath(std::move(configPath))
    {
    }

    void listen()
    {
        if (!m_switches.countFromAnswer)
            startClocks();
        if (m_switches.mode == u"not-listening"_qs)
            return;
        if (m_switches.listenAfterMs > 0 && !m_listenDelayed) {
            m_listenDelayed = true;
            QTimer::singleShot(m_switches.listenAfterMs, Qt::PreciseTimer, this,
                               [this] { listen(); });
            return;
        }
        connect(&m_server, &QTcpServer::newConnection, this, &Double::accept);
        if (!m_server.listen(QHostAddress::Any, 5001))
            say(STDERR_FILENO, u"cannot listen on port 5001: "_qs + m_server.errorString());
    }

private:
    // From here on exit_after_ms and stop_answering_after_ms count.
    void startClocks()
    {
        if (m_clocksStarted)
            return;
        m_clocksStarted = true;
        m_started.start();
        if (m_switches.exitAfterMs > 0)
            QTimer::singleShot(m_switches.exitAfterMs, qApp,
                               [code = m_switches.exitCode, once = m_switches.failOnce] {
                                   if (once)
                                       markFailed();
                                   QCoreApplication::exit(code);
                               });
    }

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_requests.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    }

    void serve(QTcpSocket *socket)
    {
        if (socket->property("answered").toBool())
            return (void)socket->readAll();
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        socket->setProperty("answered", true);
        const QByteArray path = words.value(1).split('?').value(0);
        recordRequest(socket, words.value(0) + ' ' + words.value(1));
        if (words.value(0) != "GET") {
            answer(socket, response(405, "Method Not Allowed", {}, {}), path);
        } else if (path == "/config") {
            serveConfig(socket, words.value(1).contains('?'));
        } else if (path == "/logs" || path == "/admin" || path == "/clients") {
            answer(socket, page("Kestavo " + path.mid(1)), path);
        } else {
            answer(socket, response(404, "Not Found", "text/plain", "not found"), path);
        }
    }

    void serveConfig(QTcpSocket *socket, bool redirected)
    {
        if (!m_switches.answerGate.isEmpty() && !QFileInfo::exists(m_switches.answerGate)) {
            // Looked at again shortly, for as long as the asker keeps the connection.
            QTimer::singleShot(20, socket,
                               [this, socket, redirected] { serveConfig(socket, redirected); });
            return;
        }
        const QString &mode = m_switches.mode;
        const bool stopped = m_switches.stopAnsweringAfterMs > 0 && m_clocksStarted &&
                             m_started.elapsed() >= m_switches.stopAnsweringAfterMs;
        if (stopped && m_switches.failOnce)
            markFailed();
        if (!m_switches.redirectTo.isEmpty()) {
            if (!redirected && (stopped || m_switches.stopAnsweringAfterMs == 0))
                return redirect(socket);
        } else if (stopped) {
            say(STDOUT_FILENO, u"no longer answering GET /config"_qs);
            writeStats();
            return;
        }
        if (mode == u"hold"_qs) {
            say(STDOUT_FILENO, u"holding GET /config without an answer"_qs);
            writeStats();
            return;
        }
        if (mode == u"204"_qs)
            return answer(socket, response(204, "No Content", {}, {}), "/config");
        if (mode == u"500"_qs)
            return answer(socket, response(500, "Internal Server Error", "text/plain", "failed"),
                          "/config");
        if (mode == u"404"_qs)
            return answer(socket, response(404, "Not Found", "text/plain", "not found"), "/config");
        if (mode == u"bad-json"_qs)
            return answer(socket, response(200, "OK", "application/json", "{\"paths\": {"),
                          "/config");
        if (mode == u"huge"_qs) {
            // More than any configuration, and no end: a reader that waits for the whole
            // body before judging its size waits for ever.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
            socket->write("{\"padding\": \"" + QByteArray(2 * 1024 * 1024, 'x'));
            say(STDOUT_FILENO, u"holding GET /config after 2 MiB"_qs);
            return;
        }
        if (mode == u"cut"_qs) {
            const QByteArray body = configBody();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size() * 2) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        if (mode == u"longer"_qs || mode == u"no-length"_qs || mode == u"chunked"_qs) {
            const QByteArray body = configBody();
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            if (mode == u"longer"_qs)
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            if (mode == u"chunked"_qs)
                head += "Transfer-Encoding: chunked\r\n";
            head += "Connection: close\r\n\r\n";
            if (mode == u"chunked"_qs)
                return answer(socket,
                              head + QByteArray::number(body.size(), 16) + "\r\n" + body +
                                  "\r\n0\r\n\r\n",
                              "/config");
            return answer(socket, head + body + (mode == u"longer"_qs ? "trailing bytes" : ""),
                          "/config");
        }
        QByteArray type = "application/json; charset=utf-8";
        QByteArray body = configBody();
        if (mode == u"text"_qs)
            type = "text/plain; charset=utf-8";
        else if (mode == u"array"_qs)
            body = "[" + body + "]";
        else if (mode == u"string"_qs)
            body = "\"a configuration\"";
        answer(socket, response(200, "OK", type, body), "/config");
    }

    void redirect(QTcpSocket *socket)
    {
        const QByteArray head = "HTTP/1.1 302 Found\r\nLocation: " + m_switches.redirectTo +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        answer(socket, head, "/config");
    }

    QByteArray configBody() const
    {
        const QString &mode = m_switches.mode;
        QJsonObject config{
            {u"paths"_qs, QJsonObject{{u"config"_qs, m_configPath}}},
            {u"gymUrl"_qs, m_switches.gymUrl},
        };
        if (mode == u"no-paths"_qs)
            config.remove(u"paths"_qs);
        else if (mode == u"config-number"_qs)
            config[u"paths"_qs] = QJsonObject{{u"config"_qs, 5001}};
        else if (mode == u"no-gym"_qs)
            config.remove(u"gymUrl"_qs);
        else if (mode == u"gym-number"_qs)
            config[u"gymUrl"_qs] = 5001;
        return QJsonDocument(config).toJson(QJsonDocument::Compact);
    }

    void recordRequest(QTcpSocket *socket, const QByteArray &request)
    {
        // Listening on both families, IPv4 peers arrive mapped into IPv6.
        QHostAddress peer = socket->peerAddress();
        bool isIpv4 = false;
        if (const quint32 ipv4 = peer.toIPv4Address(&isIpv4); isIpv4)
            peer = QHostAddress(ipv4);
        QFile file(u"kestavo-double.requests"_qs);
        if (file.open(QIODevice::Append))
            file.write(peer.toString().toUtf8() + ' ' + request + '\n');
    }

    void answer(QTcpSocket *socket, const QByteArray &bytes, const QByteArray &path)
    {
        socket->write(bytes);
        socket->disconnectFromHost();
        if (path == "/config")
            startClocks();
        // Printed after the answer, so the panel receives it after its check has ended.
        say(STDOUT_FILENO, u"served GET %1 with %2"_qs.arg(QString::fromUtf8(path),
                                                           QString::fromUtf8(bytes.mid(9, 3))));
        writeStats();
    }

    Switches m_switches;
    bool m_listenDelayed = false;
    QElapsedTimer m_started;
    bool m_clocksStarted = false;
    QString m_configPath;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

QString ensureConfigFile()
{
    // A space in the path, as in the folders operators make.
    QDir().mkpath(u"config dir"_qs);
    const QString path = QDir::current().absoluteFilePath(u"config dir/kestavo.json"_qs);
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write("{\n  \"server\": \"Kestavo double\",\n  \"port\": 5001\n}\n");
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before the application exists, which the SIGPIPE choice has to precede: the
    // launcher passes the executable's path as the first argument.
    const Switches switches = readSwitches(QString::fromLocal8Bit(argv[0]));
#ifdef SIGPIPE
    // A console that went away must not end the server, as on Windows (which has no SIGPIPE).
    if (switches.ignoreSigpipe)
        std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    // The C runtime's text mode would write each "\n" as "\r\n": the bytes go out as given,
    // as a server's own do.
    _setmode(STDOUT_FILENO, _O_BINARY);
    _setmode(STDERR_FILENO, _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QString ownConfig = ensureConfigFile();
    Double server(switches, switches.configPath.isEmpty() ? ownConfig : switches.configPath);

    say(STDOUT_FILENO,
        u"Kestavo double started in %1 (mode %2)"_qs.arg(QDir::currentPath(), switches.mode));
    say(STDERR_FILENO, u"diagnostics on standard error"_qs);
    server.listen();

    if (switches.refuseClose) {
        refusingClose = refuseClose();
        if (!refusingClose)
            say(STDERR_FILENO, u"cannot refuse requests to end"_qs);
        // The requests arrive on other threads or in signal handlers: counted there,
        // written from here.
        auto *report = new QTimer(&app);
        QObject::connect(report, &QTimer::timeout, &app, [reported = 0]() mutable {
            if (const int count = closeRequests; count != reported) {
                reported = count;
                say(STDOUT_FILENO, u"refused request %1 to end"_qs.arg(count));
                writeStats();
            }
        });
        report->start(20);
    }

    if (switches.tickMs > 0) {
        auto *tick = new QTimer(&app);
        QObject::connect(tick, &QTimer::timeout, &app, [] {
            const qint64 count = ticks + 1;
            say(STDOUT_FILENO, u"tick %1"_qs.arg(count));
            say(STDERR_FILENO, u"tick %1"_qs.arg(count));
            ticks = count;
            writeStats();
        });
        tick->start(switches.tickMs);
    }

    if (switches.floodBytes > 0 || switches.lines > 0) {
        std::thread([&app, switches] {
            waitForFile(switches.burstGate);
            floodStartMs = QDateTime::currentMSecsSinceEpoch();
            if (switches.floodBytes > 0) {
                std::thread floodOut(flood, STDOUT_FILENO, switches.floodBytes);
                std::thread floodErr(flood, STDERR_FILENO, switches.floodStderrBytes);
                floodOut.join();
                floodErr.join();
            } else {
                pacedLines(switches.lines, switches.linesPerSecond);
            }
            floodEndMs = QDateTime::currentMSecsSinceEpoch();
            QMetaObject::invokeMethod(&app, [exit = switches.floodExit] {
                writeStats();
                if (exit)
                    QCoreApplication::exit(0);
            });
        }).detach();
    }
    writeStats();
    const int status = app.exec();
    writeStats();
    // Flood threads may still be writing when told to exit; leave without joining them.
    std::_Exit(status);
}
