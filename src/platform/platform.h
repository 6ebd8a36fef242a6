#pragma once

// The operating system's side of the panel. Everything that differs between Windows and
// the other desktops lives behind these calls; one implementation file per system.

#include "base/result.h"

#include <QCoroTask>
#include <QFileDevice>
#include <QIODevice>
#include <QSettings>
#include <QString>

#include <optional>

class QFile;
class QProcess;
class QUrl;

namespace platform {

// The face that the system really draws for the font family `family`: where the family is
// only an alias (Windows' "MS Shell Dlg"), the installed face behind it; otherwise `family`.
QString systemFontFace(const QString &family);

// The current user's Documents folder, or nothing when the system cannot name one.
std::optional<QString> documentsFolder();

// Forcibly ends every process of the current user whose image name is exactly
// `imageName`, whoever started it, and waits for the tool that does it; other users'
// processes of that name are left alone. The outcome is not reported: ending a program that
// is not running is not an error for any caller. A tool that fails goes to the log.
QCoro::Task<void> killProcessesNamed(QString imageName);

// Lets every user read and execute `path` and takes away everyone else's right to change
// it. Best effort: the caller goes on whatever happens; a failure goes to the log.
QCoro::Task<void> grantEveryoneReadExecute(QString path);

// Sets up `process`, before it starts, so that the server it runs survives the panel's
// exit as it does on Windows, where writing to a console that has gone only fails, and so
// that a server printing a flood hands the panel its output in few large pieces.
void prepareServerProcess(QProcess &process);

// How a server process ended, for the log: its exit code, or, where the system ended it
// (a signal on Unix, an exception on Windows), what ended it. `exitCode` and `status` are
// what QProcess reports when it finishes.
QString describeProcessEnd(int exitCode, int status);

// Switches on or off that the panel `program` (an absolute path) starts when this user logs
// in to the desktop: an autostart entry on XDG desktops, the user's Run entry on Windows.
// Only this user's own settings are touched.
Result<void> setStartAtLogin(bool on, const QString &program);

// Where QSettings finds a set of the panel's settings: a file or a registry key, and the
// format to open it in.
struct SettingsLocation
{
    QString path;
    QSettings::Format format = QSettings::IniFormat;
};

// The panel's own settings for this user: HKCU\Software\Ardelo\Validator on Windows, the
// XDG configuration folder's Ardelo/Validator.conf elsewhere. Read afresh at every call, so
// that a change of the configuration folder is followed.
SettingsLocation userSettingsLocation();

// The machine-wide policy values that a company's IT sets over the user's own, the way
// browsers read theirs: HKLM\SOFTWARE\Policies\Ardelo\Validator on Windows,
// /etc/xdg/Ardelo/Validator.conf elsewhere.
SettingsLocation policySettingsLocation();

// The system's own reason for the file call that has just failed on this thread ("No space
// left on device"), for the failures whose text Qt does not give: an unbuffered QFile's
// failed write only says "Unknown error". Call it right after the failure.
QString lastSystemErrorText();

// Opens `file` (closed, its name set) in `mode`: to write (WriteOnly, with Truncate, Append
// or Unbuffered as wanted), making it when missing, or with ReadOnly alone only to read it.
// Only a regular file of that very name is opened: a symbolic link (on Windows, any reparse
// point) found there is not followed, since it would send the writes to whatever it names,
// and a folder, a FIFO, a device or another special file fails the open at once, never
// waiting for a FIFO's other end. What was found is left as it is, and the failure says
// what it is ("A FIFO is in the file's place: PATH").
Result<void> openWithoutFollowing(QFile &file, QIODevice::OpenMode mode);

// Gives `file` (open, by openWithoutFollowing) the permissions `permissions` through its
// handle, never through its name, which a link planted meanwhile could send elsewhere. On
// Windows, where a new file takes its rights from its folder and Qt's permissions are only
// the read-only attribute, which would keep the file from being deleted, it does nothing.
Result<void> setPermissionsOfOpenFile(QFileDevice &file, QFileDevice::Permissions permissions);

// What stands at `path` in place of a regular file, as openWithoutFollowing's failures name
// it ("A symbolic link", "A folder", "A FIFO", "A device"; on Windows a reparse point is "A
// link"); nothing when there is a regular file or nothing at all. The name is not followed.
std::optional<QString> specialFileAt(const QString &path);

// Removes what specialFileAt found at `path`: a link itself, never what it names, a folder
// only when it is empty, any other special file. Nothing there already succeeds.
Result<void> removeSpecialFile(const QString &path);

// Pushes what was written to `file` (open) through the system's caches onto the disk, so a
// power cut after it returns cannot leave the file shorter or older than written.
Result<void> syncFileToDisk(QFileDevice &file);

// Asks the system to start writing `length` bytes of `file` (open, unbuffered) from
// `offset` to the disk now, without waiting for it, so that a later syncFileToDisk has
// little left to wait for. Only a hint: where the system has no such call it does nothing,
// and any write failure shows in syncFileToDisk.
void startWritingToDisk(QFileDevice &file, qint64 offset, qint64 length);

// Moves `from` over `to` in one step, so that `to` is at every moment either the old or
// the new file, and makes the move durable before it completes. Where the system refuses
// because `to` is still held open (a server on its way out), it tries again for a few
// seconds without blocking the event loop (replaceRetryWait), then fails.
QCoro::Task<Result<void>> replaceFileDurably(QString from, QString to);

// Gives the file `existing` a second name, `link`, in the same folder, without copying it:
// a file that is only ever replaced by renames, never written in place, can be kept this
// way at no cost. Fails where the file system has no such links; the caller copies then.
Result<void> linkFile(const QString &existing, const QString &link);

// Lets the process `pid` bring its window to the front, which the system may otherwise
// refuse to a program that is not in the foreground. Where windows can always be raised,
// it does nothing.
void allowToComeToFront(qint64 pid);

// Whether the desktop's tray tells the panel when the pointer asks for its icon's tooltip,
// so that a text that changes by itself (a count) need only be kept up to date while the
// tooltip shows. Windows' shell draws the tooltip itself and tells nobody: a text given to
// it must be up to date at every moment.
bool trayTellsOfToolTips();

// Where the lock files and the local socket that keep a user to one panel live: names that
// differ for each user, in a folder that only this user can write, so that other users
// cannot take them over. The account's lock is one for all the user's sessions on the
// machine; the session's lock and the socket differ for each session, so that a later
// launch reaches the panel of its own session. Fails when no such folder can be had (one
// under the expected name belongs to another user, or is open to others).
struct SingleInstanceNames
{
    QString accountLockFile;
    QString sessionLockFile;
    QString serverName; // for QLocalServer::listen and QLocalSocket::connectToServer
};
Result<SingleInstanceNames> singleInstanceNames(const QString &application);

// Whether the file `path` itself (not what a link there names) and the folder that holds
// it belong to the current user. On Windows an object owned by the machine's
// administrators or by the system counts as the user's too: only those who already rule the
// machine can make one, and the user's own elevated programs make theirs so.
bool isOwnedByThisUser(const QString &path);

// Whether the system has a program that opens `link` in its default way: the browser for
// a web page, the program registered for a file's type for a file link.
bool canOpenLink(const QUrl &link);

// Why `path` is not a plain file that the desktop may open as a document, or nothing: it
// does not exist, is on a network drive (Windows), is a folder, a device or another special
// file, is itself a symbolic link, a junction or a shortcut (links beneath it are not looked
// into), or is marked as a program (on Unix, an execute bit). The final name is not followed.
std::optional<QString> plainFileFault(const QString &path);

// The path under which the system really finds `path` (absolute): every folder link,
// junction or substituted drive on the way resolved, the final name itself not followed (a
// link there stays a link, for plainFileFault to refuse). On Windows the system's final
// name, with its "\\?\" prefix ("\\?\C:\...", "\\?\UNC\host\share\..."). Fails when
// the path cannot be resolved (a folder on the way is missing). Waits as long as the file
// system does, a network share that does not answer included: call it off the GUI thread.
Result<QString> finalPathOf(const QString &path);

// Why `path` is not on a volume of this machine, or nothing: it lies on a network share (a
// UNC path or a remote drive on Windows; NFS, SMB, FUSE and the other network file systems
// of networkFileSystemName on Linux) or the volume cannot be asked. Asks the file system,
// so it too may wait on a share: call it off the GUI thread.
std::optional<QString> networkVolumeFault(const QString &path);

// The network file system that Linux's statfs reports as the type `type`, or nothing for a
// local one. FUSE counts as one: gvfs, sshfs and rclone reach other hosts through it, and
// what a FUSE server answers cannot be told apart.
std::optional<QString> networkFileSystemName(quint64 type);

// Hands `link` to that program and returns without waiting for it: the browser or editor
// lives on its own. Fails when the system refused the link.
Result<void> openLink(const QUrl &link);

} // namespace platform
