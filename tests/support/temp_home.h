#pragma once

// A home of the test's own: HOME in a fresh temporary folder, so the Documents folder, the
// data folder and the log are the test's, and whatever the run leaves there goes with it.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <optional>
#include <utility>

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
    }
    ~TempHome()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    QString home() const { return m_home; }
    QString documents() const { return m_home + QStringLiteral("/Documents"); }
    QString dataFolder() const { return documents() + QStringLiteral("/ardelo"); }
    QString executable() const { return dataFolder() + QStringLiteral("/Kestavo.exe"); }
    // Where an update writes the build it is fetching.
    QString download() const { return executable() + QStringLiteral(".download"); }
    QString logFile() const { return dataFolder() + QStringLiteral("/logs/Kestavo.log"); }

private:
    std::array<std::pair<const char *, std::optional<QByteArray>>, 3> m_saved{
        {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DOCUMENTS_DIR", {}}}};
    QTemporaryDir m_root;
    QString m_home;
};

} // namespace fixture
