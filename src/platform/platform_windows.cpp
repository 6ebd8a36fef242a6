#include "platform/platform.h"

#include "platform/platform_debug.h"
#include "platform/process_runner.h"
#include "platform/replace_retry.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <QCoroTimer>

#include <algorithm>
#include <vector>

// windows.h first: the shell headers build on its types.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

namespace platform {

QString systemFontFace(const QString &family)
{
    // GDI's font mapper, asked for the family, names the face it picks: the substitute of
    // an alias, or the closest installed face.
    LOGFONTW request{};
    request.lfCharSet = DEFAULT_CHARSET;
    const std::wstring name = family.left(LF_FACESIZE - 1).toStdWString();
    std::copy(name.begin(), name.end(), request.lfFaceName);
    QString face;
    if (HFONT font = CreateFontIndirectW(&request)) {
        if (HDC dc = CreateCompatibleDC(nullptr)) {
            const HGDIOBJ old = SelectObject(dc, font);
            wchar_t buffer[LF_FACESIZE] = {};
            if (GetTextFaceW(dc, LF_FACESIZE, buffer) > 0)
                face = QString::fromWCharArray(buffer);
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        DeleteObject(font);
    }
    return face.isEmpty() ? family : face;
}

namespace {

// taskkill /F returns before the ended server has let go of its executable; replacing it
// in that moment fails with one of these two.
ReplaceFailure replaceFailure(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return ReplaceFailure::SharingViolation;
    case ERROR_ACCESS_DENIED:
        return ReplaceFailure::AccessDenied;
    default:
        return ReplaceFailure::Other;
    }
}

} // namespace

std::optional<QString> documentsFolder()
{
    // The known folder as the shell resolves it for this user, redirection included.
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<QString> folder;
    if (SUCCEEDED(hr) && path)
        folder = QDir::toNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

namespace {

// taskkill's statuses for a run that left no such process: 128 only says that none had the name.
QList<int> endedOrNoneFound()
{
    return {0, 128};
}

// The user that `process` runs as, or nothing where it cannot be asked (another user's
// process usually refuses the query).
std::optional<std::vector<BYTE>> tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return std::nullopt;
    return user;
}

PSID sidOf(std::vector<BYTE> &user)
{
    return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

// The ids of the processes named `imageName` (without regard to case) that run as this
// user.
QStringList ownProcessesNamed(const QString &imageName)
{
    QStringList ids;
    auto own = tokenUser(GetCurrentProcess());
    if (!own)
        return ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(imageName, Qt::CaseInsensitive) != 0)
            continue;
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        auto user = tokenUser(process);
        CloseHandle(process);
        if (user && EqualSid(sidOf(*user), sidOf(*own)))
            ids.append(QString::number(entry.th32ProcessID));
    }
    CloseHandle(snapshot);
    return ids;
}

} // namespace

QCoro::Task<void> killProcessesNamed(QString imageName)
{
    // Only this user's: on a machine shared by several users each one's panel runs its own
    // validator, and ending another's would set the two panels ending each other's. The
    // processes are picked by their owner's SID here, and taskkill ends them by id, as
    // not every taskkill takes a filter on the user name.
    const QStringList ids = ownProcessesNamed(imageName);
    if (ids.isEmpty())
        co_return;
    QStringList arguments;
    for (const QString &id : ids)
        arguments << QStringLiteral("/PID") << id;
    arguments << QStringLiteral("/F");
    const auto run = co_await runTool(QStringLiteral("taskkill"), arguments, endedOrNoneFound());
    if (!run)
        qCWarning(lcPlatform).noquote() << "ending" << imageName << "failed:" << run.error();
}

QCoro::Task<void> grantEveryoneReadExecute(QString path)
{
    // *S-1-1-0 names the Everyone group whatever the system's language; :r replaces any
    // explicit grant it had, so it keeps read and execute and nothing more.
    const QStringList arguments{QDir::toNativeSeparators(path), QStringLiteral("/grant:r"),
                                QStringLiteral("*S-1-1-0:(RX)")};
    const auto run = co_await runTool(QStringLiteral("icacls"), arguments);
    if (!run)
        qCWarning(lcPlatform).noquote()
            << "the rights of" << path << "could not be changed:" << run.error();
}

void prepareServerProcess(QProcess &)
{
    // A server whose console pipes have gone only gets write errors here; nothing to do.
}

QString describeProcessEnd(int exitCode, int status)
{
    // TerminateProcess leaves whatever code its caller chose: 1 for taskkill /F, which no
    // exit status tells apart from the server's own exit with 1, so the record names both;
    // 0xF291 for QProcess's kill, which QProcess reports as a crash. A process that an
    // unhandled exception ended leaves the exception's code (0xC0000005 for an access
    // violation) as its exit code; QProcess calls that a crash too.
    constexpr int taskkillCode = 1;
    constexpr int qprocessKillCode = 0xF291;
    if (status == QProcess::NormalExit && exitCode == taskkillCode)
        return QStringLiteral("exited with code 1, or was ended from outside (taskkill /F "
                              "leaves code 1)");
    if (status == QProcess::NormalExit)
        return QStringLiteral("exited with code %1").arg(exitCode);
    const QString code = QString::number(quint32(exitCode), 16).toUpper().rightJustified(8, u'0');
    if (exitCode == qprocessKillCode)
        return QStringLiteral("was ended from outside (code 0x%1)").arg(code);
    return QStringLiteral("crashed with code 0x%1").arg(code);
}

namespace {

// The current user's Run entries, which the shell starts at every login of that user.
const QString runKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
// The same value the installer writes, so either can take back what the other set.
const QString runValue = QStringLiteral("Ardelo Validator");

} // namespace

Result<void> setStartAtLogin(bool on, const QString &program)
{
    QSettings run(runKey, QSettings::NativeFormat);
    if (on)
        run.setValue(runValue, QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(program)));
    else
        run.remove(runValue);
    run.sync();
    if (run.status() != QSettings::NoError)
        return Result<void>::failure(QStringLiteral("%1 could not be written").arg(runKey));
    return {};
}

SettingsLocation userSettingsLocation()
{
    return {QStringLiteral("HKEY_CURRENT_USER\\Software\\Ardelo\\Validator"),
            QSettings::NativeFormat};
}

SettingsLocation policySettingsLocation()
{
    return {QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Ardelo\\Validator"),
            QSettings::NativeFormat};
}

QString lastSystemErrorText()
{
    return qt_error_string(int(GetLastError()));
}

Result<void> syncFileToDisk(QFileDevice &file)
{
    if (file.flush()) {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
        if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle))
            return {};
    }
    return Result<void>::failure(
        QStringLiteral("%1: error %2").arg(file.fileName()).arg(GetLastError()));
}

void startWritingToDisk(QFileDevice &, qint64, qint64)
{
    // Windows has no call that starts writing a range back without waiting for it;
    // FlushFileBuffers in syncFileToDisk does all of it.
}

QCoro::Task<Result<void>> replaceFileDurably(QString from, QString to)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    std::chrono::milliseconds waited{0};
    while (true) {
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            co_return {};
        // Read at once: anything called before it may overwrite the thread's last error.
        const DWORD failure = GetLastError();
        const auto wait = replaceRetryWait(replaceFailure(failure), waited);
        if (!wait)
            co_return Result<void>::failure(QStringLiteral("%1: error %2").arg(to).arg(failure));
        co_await QCoro::sleepFor(*wait);
        waited += *wait;
    }
}

Result<void> linkFile(const QString &existing, const QString &link)
{
    const std::wstring source = QDir::toNativeSeparators(existing).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(link).toStdWString();
    if (!CreateHardLinkW(target.c_str(), source.c_str(), nullptr))
        return Result<void>::failure(QStringLiteral("%1: error %2").arg(link).arg(GetLastError()));
    return {};
}

void allowToComeToFront(qint64 pid)
{
    // Only the foreground program may hand the foreground on; the program just launched
    // by the operator holds it, the running panel does not.
    AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

bool trayTellsOfToolTips()
{
    // The shell sends the icon's owner the pointer's moves over it, but Qt passes none on.
    return false;
}

namespace {

// The owner of the file or folder `path` itself, a reparse point not followed, or nothing
// when it cannot be read.
std::optional<std::vector<BYTE>> ownerOf(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file = CreateFileW(
        name.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
    CloseHandle(file);
    if (read != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::vector<BYTE>> copy;
    if (owner && IsValidSid(owner)) {
        const auto *bytes = static_cast<const BYTE *>(owner);
        copy.emplace(bytes, bytes + GetLengthSid(owner));
    }
    LocalFree(descriptor);
    return copy;
}

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("?");
    const QString read = QString::fromWCharArray(text);
    LocalFree(text);
    return read;
}

// Why the file or folder `path` is not this user's, or nothing. The machine's
// administrators and the system count as the user: an elevated program of the user's
// makes its files for the administrators, and whoever is either rules the machine anyway.
std::optional<QString> foreignOwnerFault(const QString &path)
{
    auto owner = ownerOf(path);
    if (!owner)
        return QStringLiteral("%1: its owner cannot be read").arg(path);
    const PSID sid = owner->data();
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return std::nullopt;
    auto own = tokenUser(GetCurrentProcess());
    if (own && EqualSid(sid, sidOf(*own)))
        return std::nullopt;
    return QStringLiteral("%1 belongs to another user (%2)").arg(path, sidText(sid));
}

} // namespace

Result<SingleInstanceNames> singleInstanceNames(const QString &application)
{
    // Named pipes are seen by every session of the machine: the session and the user go
    // into the name, the user as the SID, which no other account can take (a user name can
    // be another's too, on another domain).
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    QString user = qEnvironmentVariable("USERNAME");
    if (auto own = tokenUser(GetCurrentProcess()))
        user = sidText(sidOf(*own));
    // The locks go into the user's local application data, as the shell knows it: one
    // folder for all the user's sessions, as the account's lock must be, and never a shared
    // one. Not the temporary folder: TMP may name a shared C:\Temp, where anyone could make
    // the lock first, and a Remote Desktop host gives each session a temporary folder of its
    // own, where the account's lock would not be seen from the user's other sessions.
    PWSTR known = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known);
    const QString localData = SUCCEEDED(hr) && known ? QString::fromWCharArray(known) : QString();
    CoTaskMemFree(known);
    if (localData.isEmpty())
        return Result<SingleInstanceNames>::failure(
            QStringLiteral("no local application data folder for the panel's lock (%1)")
                .arg(quint32(hr), 8, 16, QLatin1Char('0')));
    QString folder = QDir::fromNativeSeparators(localData);
    for (const QString &part : {QStringLiteral("Ardelo"), QStringLiteral("Validator")}) {
        folder += u'/' + part;
        const std::wstring name = QDir::toNativeSeparators(folder).toStdWString();
        if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Result<SingleInstanceNames>::failure(
                QStringLiteral("cannot make the folder %1 for the panel's lock: error %2")
                    .arg(folder)
                    .arg(GetLastError()));
    }
    const DWORD attributes =
        GetFileAttributesW(QDir::toNativeSeparators(folder).toStdWString().c_str());
    std::optional<QString> fault;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        fault = QStringLiteral("%1 is not a folder").arg(folder);
    else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        fault = QStringLiteral("%1 is a link or junction").arg(folder);
    else
        fault = foreignOwnerFault(folder);
    if (fault)
        return Result<SingleInstanceNames>::failure(
            QStringLiteral("the folder for the panel's lock is not this user's alone: %1")
                .arg(*fault));
    const QString account = QStringLiteral("%1-%2").arg(application, user);
    const QString sessionBase = QStringLiteral("%1-s%2").arg(account).arg(session);
    return SingleInstanceNames{QStringLiteral("%1/%2.lock").arg(folder, account),
                               QStringLiteral("%1/%2.lock").arg(folder, sessionBase), sessionBase};
}

bool isOwnedByThisUser(const QString &path)
{
    // Other users can make files in a folder that they may write to: the lock and the
    // folder that holds it must both be this user's.
    return !foreignOwnerFault(path) && !foreignOwnerFault(QFileInfo(path).absolutePath());
}

namespace {

// What the shell opens: a file link as the file's own path, anything else as the link.
std::wstring shellTarget(const QUrl &link)
{
    if (link.isLocalFile())
        return QDir::toNativeSeparators(link.toLocalFile()).toStdWString();
    return link.toString(QUrl::FullyEncoded).toStdWString();
}

// Why the drive of `name` ("C:\..." or "\\?\C:\...") is remote, or nothing. A drive
// mapped to a share is as remote as the share: asked, the file system would hand the
// user's credentials to its host and could keep the window waiting.
std::optional<QString> remoteDriveFault(const std::wstring &name)
{
    const std::wstring rawPrefix = L"\\\\?\\";
    const std::wstring local = name.rfind(rawPrefix, 0) == 0 ? name.substr(rawPrefix.size()) : name;
    if (local.size() >= 3 && local[1] == L':') {
        const std::wstring root = local.substr(0, 3);
        if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)
            return QStringLiteral("on a network drive");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> plainFileFault(const QString &path)
{
    // The attributes of the name itself: a symbolic link or a junction is a reparse point,
    // which this call reports without following it.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (auto fault = remoteDriveFault(name))
        return fault;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
        return QStringLiteral("cannot be read: error %1").arg(GetLastError());
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return QStringLiteral("a symbolic link or junction");
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("a folder");
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return QStringLiteral("not a regular file");
    if (QFileInfo(path).isShortcut())
        return QStringLiteral("a shortcut");
    return std::nullopt;
}

Result<QString> finalPathOf(const QString &path)
{
    // The name itself is opened, not what a reparse point there names, and only to ask for
    // its name: every junction, folder link and substituted drive before it is resolved.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle = CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Result<QString>::failure(
            QStringLiteral("cannot be opened to resolve it: error %1").arg(GetLastError()));
    constexpr DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), flags);
    if (length >= buffer.size()) {
        // Too short: the answer is the size wanted, its terminating null included.
        buffer.resize(length);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), flags);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    // A volume without a drive letter has no DOS name: the call fails.
    if (length == 0 || length >= buffer.size())
        return Result<QString>::failure(
            QStringLiteral("its final name cannot be had: error %1").arg(error));
    buffer.resize(length);
    return QString::fromStdWString(buffer);
}

std::optional<QString> networkVolumeFault(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const std::wstring uncPrefix = L"\\\\?\\UNC\\";
    const bool raw = name.rfind(L"\\\\?\\", 0) == 0;
    if (name.rfind(uncPrefix, 0) == 0 || (!raw && name.rfind(L"\\\\", 0) == 0))
        return QStringLiteral("on a network share (UNC)");
    return remoteDriveFault(name);
}

bool canOpenLink(const QUrl &link)
{
    // The shell can open the link when a program is associated with it: with the link's
    // scheme, or for a file link with the file's type. The user's own choice of browser
    // counts, which ASSOCF_IS_PROTOCOL asks the shell to honour.
    constexpr ASSOCF isProtocol = static_cast<ASSOCF>(0x00001000);
    std::wstring key;
    ASSOCF flags = ASSOCF_NONE;
    if (link.isLocalFile()) {
        const QString suffix = QFileInfo(link.toLocalFile()).suffix();
        if (suffix.isEmpty())
            return false;
        key = (u'.' + suffix).toStdWString();
    } else {
        key = link.scheme().toStdWString();
        flags = isProtocol;
    }
    DWORD size = 0;
    const HRESULT hr =
        AssocQueryStringW(flags, ASSOCSTR_COMMAND, key.c_str(), nullptr, nullptr, &size);
    return (hr == S_OK || hr == S_FALSE) && size > 1;
}

Result<void> openLink(const QUrl &link)
{
    // The default verb of whatever the link is associated with; ShellExecute returns as
    // soon as the program has been started.
    const std::wstring target = shellTarget(link);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return {};
    return Result<void>::failure(QStringLiteral("ShellExecute failed for %1: error %2")
                                     .arg(link.toDisplayString())
                                     .arg(result));
}

} // namespace platform
