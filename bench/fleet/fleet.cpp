// A fleet of panels that start at login and live in the tray, run on a simulated clock by
// the product's own scheduling rules (the checks' jitter, the phased rollout, the
// maintenance window), to see what the update service and the fleet go through when a
// build is published. Nothing is sent: each look at the service counts one request, each
// download two (the signature and the body). A panel that has seen the publication fetches
// it when its rollout draw allows (or soon after, when it learnt of it late), and swaps it in
// at the window's next opening.
//
//   bench_fleet [--panels N] [--days D] [--seed S]
//
// Prints the service's peak requests per minute against the mean, the share of the fleet on
// the new build hour by hour after the publication, and whether the fleet's targets hold.

#include "utils/server/install/update_preferences.h"
#include "utils/server/install/update_schedule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <queue>
#include <vector>

namespace {

constexpr qint64 minute = 60 * 1000;
constexpr qint64 hour = 60 * minute;

struct Panel
{
    double rolloutDraw = 0;
    bool fetchScheduled = false;
    bool fetched = false;
    QDateTime swappedAt; // invalid while on the old build
};

// A look at the service, or the background download that one of them scheduled.
struct Check
{
    QDateTime at;
    int panel = 0;
    bool download = false;
    bool operator>(const Check &other) const { return at > other.at; }
};

// The start of a working day across a fleet of gyms: each front desk opens at its own hour
// between 6 and 10, and its panel starts at login within a quarter of an hour or so of it.
QDateTime loginTime(const QDateTime &day, QRandomGenerator &random)
{
    const double opening = 6 * 60 + 4 * 60 * random.generateDouble();
    // Box-Muller: a normal spread of 15 minutes around the opening, never before it.
    const double u = 1.0 - random.generateDouble();
    const double v = random.generateDouble();
    const double late = std::abs(15 * std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v));
    return day.addMSecs(qint64((opening + late) * minute));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption panelsOption(QStringLiteral("panels"), QStringLiteral("Panels"),
                                          QStringLiteral("n"), QStringLiteral("10000"));
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Days"),
                                        QStringLiteral("d"), QStringLiteral("7"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed"),
                                        QStringLiteral("s"), QStringLiteral("1"));
    parser.addOptions({panelsOption, daysOption, seedOption});
    parser.process(app);
    const int panelCount = parser.value(panelsOption).toInt();
    const int days = parser.value(daysOption).toInt();
    QRandomGenerator random(parser.value(seedOption).toUInt());

    // The product's defaults; the simulated clock's zone stands for the panels' local time.
    const UpdatePreferences preferences;
    const QDateTime begin(QDate(2024, 5, 6), QTime(0, 0), QTimeZone::utc());
    const QDateTime end = begin.addDays(days);
    const QDateTime published = begin.addMSecs(24 * hour);

    std::vector<Panel> panels(panelCount);
    std::priority_queue<Check, std::vector<Check>, std::greater<>> checks;
    for (int i = 0; i < panelCount; ++i) {
        panels[i].rolloutDraw = random.generateDouble();
        // The start's own look at the service is the first check.
        checks.push({loginTime(begin, random), i, false});
    }

    std::vector<qint64> perMinute(size_t(days) * 24 * 60, 0);
    std::vector<qint64> checksPerMinute(perMinute.size(), 0);
    const auto count = [&](const QDateTime &at, int requests) {
        const qint64 index = begin.msecsTo(at) / minute;
        if (index < 0 || index >= qint64(perMinute.size()))
            return;
        perMinute[size_t(index)] += requests;
        if (requests == 1)
            checksPerMinute[size_t(index)] += 1;
    };
    while (!checks.empty()) {
        const Check check = checks.top();
        checks.pop();
        if (check.at >= end)
            continue;
        Panel &panel = panels[size_t(check.panel)];
        if (check.download) {
            count(check.at, 2);
            panel.fetched = true;
            panel.swappedAt =
                update_schedule::swapAt(published, panel.rolloutDraw, preferences, check.at);
            continue;
        }
        count(check.at, 1);
        if (check.at >= published && !panel.fetchScheduled) {
            panel.fetchScheduled = true;
            checks.push({update_schedule::fetchAt(
                             published, panel.rolloutDraw, preferences.rolloutSpread, check.at,
                             random.generateDouble(), preferences.checkInterval),
                         check.panel, true});
        }
        checks.push({update_schedule::nextCheckAt(check.at, preferences.checkInterval,
                                                  random.generateDouble()),
                     check.panel, false});
    }

    qint64 total = 0;
    qint64 peak = 0;
    qint64 peakMinute = 0;
    for (size_t i = 0; i < perMinute.size(); ++i) {
        total += perMinute[i];
        if (perMinute[i] > peak) {
            peak = perMinute[i];
            peakMinute = qint64(i);
        }
    }
    const double mean = double(total) / double(perMinute.size());
    const qint64 checkPeak = *std::max_element(checksPerMinute.begin(), checksPerMinute.end());
    std::printf("%d panels over %d days, a publication at hour 24; checks every %lld h "
                "(+-10 %%), rollout over %lld h, window %s-%s\n",
                panelCount, days, qint64(preferences.checkInterval.count() / hour),
                qint64(preferences.rolloutSpread.count() / hour),
                qPrintable(preferences.window->start.toString(u"HH:mm")),
                qPrintable(preferences.window->end.toString(u"HH:mm")));
    std::printf(
        "requests: %lld in all, mean %.1f a minute, peak %lld a minute (x%.2f) at "
        "day %lld %s\n",
        total, mean, peak, double(peak) / mean, peakMinute / (24 * 60),
        qPrintable(QTime(0, 0).addSecs(int(peakMinute % (24 * 60)) * 60).toString(u"HH:mm")));

    std::printf("of them lastUpdate.txt alone: peak %lld a minute\n", checkPeak);

    // The share on the new build, hour by hour after the publication.
    const auto swappedBy = [&](qint64 hoursAfter) {
        const QDateTime by = published.addMSecs(hoursAfter * hour);
        qint64 swapped = 0;
        for (const Panel &panel : panels)
            swapped += panel.swappedAt.isValid() && panel.swappedAt <= by ? 1 : 0;
        return 100.0 * double(swapped) / double(panelCount);
    };
    std::printf("on the new build, hours after the publication:\n");
    for (qint64 h = 0; h <= 60; ++h)
        std::printf("  +%2lldh %5.1f %%%s", h, swappedBy(h), h % 6 == 5 ? "\n" : "");
    std::printf("\n");

    const qint64 allBy =
        (preferences.rolloutSpread.count() + preferences.checkInterval.count()) / hour + 24;
    const double within4 = swappedBy(4);
    const double withinAll = swappedBy(allBy);
    const bool peakHolds = double(peak) <= 3 * mean;
    const bool earlyHolds = within4 <= 15;
    const bool allHold = withinAll >= 100;
    std::printf("peak <= 3 x mean: %s (x%.2f)\n", peakHolds ? "yes" : "NO", double(peak) / mean);
    std::printf("<= 15 %% in the first 4 h: %s (%.1f %%)\n", earlyHolds ? "yes" : "NO", within4);
    std::printf("100 %% within %lld h: %s (%.1f %%)\n", allBy, allHold ? "yes" : "NO", withinAll);
    return peakHolds && earlyHolds && allHold ? 0 : 1;
}
