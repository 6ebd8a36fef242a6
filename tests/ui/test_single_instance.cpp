// One panel per session, in one process: the later "launch" runs on a thread of its own,
// since it waits for the first one's answer while the first needs its event loop to give it.

#include "app/single_instance.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_folder;
    QString lockFile() const { return m_folder.filePath(u"panel.lock"_qs); }
    QString serverName() const { return m_folder.filePath(u"panel.socket"_qs); }

    // A later launch, from another thread: whether it found the first and was answered.
    std::future<bool> laterLaunch() const
    {
        return std::async(std::launch::async, [lock = lockFile(), name = serverName()] {
            SingleInstance later(lock, name);
            return !later.isFirst() && later.bringFirstToFront();
        });
    }

private Q_SLOTS:
    void laterLaunchRestoresAndActivatesTheFirstWindow_data()
    {
        QTest::addColumn<bool>("inTheTray");
        QTest::newRow("minimised") << false;
        QTest::newRow("hidden in the tray") << true;
    }
    void laterLaunchRestoresAndActivatesTheFirstWindow()
    {
        QFETCH(bool, inTheTray);
        SingleInstance first(lockFile(), serverName());
        QVERIFY(first.isFirst());
        QWidget panel;
        panel.resize(580, 460);
        first.setWindow(&panel);
        panel.showMinimized();
        if (inTheTray)
            panel.hide();
        QWidget other;
        other.resize(200, 200);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        auto asked = laterLaunch();
        QTRY_VERIFY(asked.wait_for(0ms) == std::future_status::ready);
        QVERIFY(asked.get());
        QTRY_VERIFY(panel.isActiveWindow());
        QVERIFY(panel.isVisible());
        QVERIFY(!(panel.windowState() & Qt::WindowMinimized));
    }

    // Once the first panel has gone, the next launch is the first again.
    void lockIsFreedWithThePanel()
    {
        {
            SingleInstance first(lockFile(), serverName());
            QVERIFY(first.isFirst());
            SingleInstance second(lockFile(), serverName());
            QVERIFY(!second.isFirst());
        }
        SingleInstance next(lockFile(), serverName());
        QVERIFY(next.isFirst());
    }

    // A first panel without a window yet (still starting up) still answers.
    void answeredBeforeTheWindowExists()
    {
        SingleInstance first(lockFile(), serverName());
        QVERIFY(first.isFirst());
        auto asked = laterLaunch();
        QTRY_VERIFY(asked.wait_for(0ms) == std::future_status::ready);
        QVERIFY(asked.get());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
