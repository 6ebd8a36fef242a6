#pragma once

// A home of the test's own: HOME in a fresh temporary folder, so the Documents folder, the
// data folder and the log are the test's, and whatever the run leaves there goes with it.
// Windows finds Documents through the user's shell folders, not HOME: there the user's
// Documents is redirected into the temporary home, as a redirection by the system's own
// settings would, and put back afterwards. The suites sharing one Wine prefix therefore run
// one at a time (scripts/windows/run-suites.py gives each its own).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>
#endif

namespace fixture {

class TempHome final
{
    Q_DISABLE_COPY_MOVE(TempHome)
public:
    // `homeName` may hold blanks and folders, so paths that need quoting are tried too.
    explicit TempHome(const QString &homeName = QStringLiteral("home"))
    {
        for (auto &[name, value] : m_saved)
            if (qEnvironmentVariableIsSet(name))
                value = qgetenv(name);
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(homeName);
        QVERIFY(QDir().mkpath(m_home));
        qputenv("HOME", QFile::encodeName(m_home));
        // Either would move Documents out of the temporary home.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
#ifdef Q_OS_WIN
        redirectDocuments();
        // A new home has none of the panel's settings, which Windows keeps in the registry.
        forgetPanelSettings();
#endif
    }
    ~TempHome()
    {
#ifdef Q_OS_WIN
        restoreDocuments();
        forgetPanelSettings();
#endif
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    QString home() const
    {
        return m_home;
    }
    QString documents() const
    {
        return m_home + QStringLiteral("/Documents");
    }
    QString dataFolder() const
    {
        return documents() + QStringLiteral("/ardelo");
    }
    // The outermost folder on the way to the data folder that the system does not make
    // itself: Documents on Unix, where it may be missing, the data folder on Windows.
    QString firstFolderOfThePanels() const
    {
#ifdef Q_OS_WIN
        return dataFolder();
#else
        return documents();
#endif
    }
    QString executable() const
    {
        return dataFolder() + QStringLiteral("/Kestavo.exe");
    }
    // Where an update writes the build it is fetching.
    QString download() const
    {
        return executable() + QStringLiteral(".download");
    }
    QString logFile() const
    {
        return dataFolder() + QStringLiteral("/logs/Kestavo.log");
    }

private:
#ifdef Q_OS_WIN
    // The value that names the user's Documents folder, with the type it had.
    static constexpr const wchar_t *shellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t *documentsValue = L"Personal";
    void redirectDocuments()
    {
        DWORD type = 0;
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, shellFolders, documentsValue, RRF_RT_ANY | RRF_NOEXPAND,
                         &type, nullptr, &size) == ERROR_SUCCESS) {
            m_savedDocuments.resize(size);
            RegGetValueW(HKEY_CURRENT_USER, shellFolders, documentsValue, RRF_RT_ANY | RRF_NOEXPAND,
                         &type, m_savedDocuments.data(), &size);
            m_savedType = type;
        }
        QVERIFY(QDir().mkpath(documents()));
        const std::wstring path = QDir::toNativeSeparators(documents()).toStdWString();
        QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, documentsValue, REG_SZ,
                                 path.c_str(), DWORD((path.size() + 1) * sizeof(wchar_t))),
                 LONG(ERROR_SUCCESS));
    }
    void restoreDocuments()
    {
        if (m_savedType)
            RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, documentsValue, *m_savedType,
                            m_savedDocuments.data(), DWORD(m_savedDocuments.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, shellFolders, documentsValue);
    }
    static void forgetPanelSettings()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ardelo\\Validator");
    }
    std::vector<unsigned char> m_savedDocuments;
    std::optional<DWORD> m_savedType;
#endif
    std::array<std::pair<const char *, std::optional<QByteArray>>, 3> m_saved{
        {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DOCUMENTS_DIR", {}}}};
    QTemporaryDir m_root;
    QString m_home;
};

} // namespace fixture
