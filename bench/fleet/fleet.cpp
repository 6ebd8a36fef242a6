// A fleet of panels that start at login and live in the tray, run on a simulated clock by
// the product's own scheduling rules (the checks' jitter, the phased rollout, the
// maintenance window), to see what the update service and the fleet go through when a
// build is published. Nothing is sent: each look at the service counts one request, each
// download the signature and the body, the body in the form the service has for the panel
// (--form): a patch from its build (two requests), else the compressed build (three: the
// patch's 404 first), else the executable (four). Each panel walks BackgroundUpdater's states: it
// checks every interval from its start's own look on, each counted from the last; the check
// that finds the publication plans the fetch for when its rollout draw allows it (or soon
// after, when it learnt of it late), the fetch plans the swap the schedule gives, and the
// swap, a start that moves the fetched pair into place, asks nothing and leaves the checks'
// count alone.
//
//   bench_fleet [--panels N] [--days D] [--seed S] [--form patch|compressed|plain]
//               [--build-bytes B] [--compressed-bytes C] [--patch-bytes P]
//
// Prints the service's peak requests per minute against the mean, the share of the fleet on
// the new build hour by hour after the publication, whether the fleet's targets hold, and
// the bytes the service sends for the release in each form (by default the sizes of a
// 107 MB Windows build's forms, bench/update/forms.sh).

#include "install/update_preferences.h"
#include "install/update_schedule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <array>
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
    bool planned = false; // a check has found the publication: its fetch and swap follow
    QDateTime swappedAt;  // invalid while on the old build
};

// What a panel asks the service for, or does next.
enum class Step
{
    Login, // the start at login: its own look at lastUpdate.txt
    Check, // a background look at lastUpdate.txt
    Fetch, // the background download: the signature and the body
    Swap,  // the swap's start, which asks the service nothing
    Steps
};
constexpr size_t stepCount = size_t(Step::Steps);
constexpr const char *stepNames[stepCount] = {"logins' checks", "background checks",
                                              "downloads' requests", "swaps' requests"};

struct Event
{
    QDateTime at;
    int panel = 0;
    Step step = Step::Check;
    bool operator>(const Event &other) const { return at > other.at; }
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
    const QCommandLineOption formOption(QStringLiteral("form"),
                                        QStringLiteral("What the service has: patch, compressed "
                                                       "or plain"),
                                        QStringLiteral("form"), QStringLiteral("patch"));
    const QCommandLineOption buildBytesOption(QStringLiteral("build-bytes"),
                                              QStringLiteral("The executable's size"),
                                              QStringLiteral("bytes"), QStringLiteral("107469824"));
    const QCommandLineOption compressedBytesOption(
        QStringLiteral("compressed-bytes"), QStringLiteral("The compressed build's size"),
        QStringLiteral("bytes"), QStringLiteral("24123116"));
    const QCommandLineOption patchBytesOption(QStringLiteral("patch-bytes"),
                                              QStringLiteral("The patch's size"),
                                              QStringLiteral("bytes"), QStringLiteral("10207912"));
    parser.addOptions({panelsOption, daysOption, seedOption, formOption, buildBytesOption,
                       compressedBytesOption, patchBytesOption});
    parser.process(app);
    const QStringList forms{QStringLiteral("patch"), QStringLiteral("compressed"),
                            QStringLiteral("plain")};
    const qsizetype form = forms.indexOf(parser.value(formOption));
    if (form < 0) {
        std::fprintf(stderr, "--form is patch, compressed or plain\n");
        return 2;
    }
    // The signature, then the patch's 404 and the compressed build's where they are missing.
    const int downloadRequests = 2 + int(form);
    const std::array<qint64, 3> formBytes{parser.value(patchBytesOption).toLongLong(),
                                          parser.value(compressedBytesOption).toLongLong(),
                                          parser.value(buildBytesOption).toLongLong()};
    const int panelCount = parser.value(panelsOption).toInt();
    const int days = parser.value(daysOption).toInt();
    QRandomGenerator random(parser.value(seedOption).toUInt());

    // The product's defaults; the simulated clock's zone stands for the panels' local time.
    const UpdatePreferences preferences;
    const QDateTime begin(QDate(2024, 5, 6), QTime(0, 0), QTimeZone::utc());
    const QDateTime end = begin.addDays(days);
    const QDateTime published = begin.addMSecs(24 * hour);

    std::vector<Panel> panels(panelCount);
    qint64 fetches = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    for (int i = 0; i < panelCount; ++i) {
        panels[i].rolloutDraw = random.generateDouble();
        events.push({loginTime(begin, random), i, Step::Login});
    }

    // Requests a minute, in all and by the step that made them.
    std::vector<qint64> perMinute(size_t(days) * 24 * 60, 0);
    std::vector<std::array<qint64, stepCount>> stepsPerMinute(perMinute.size());
    const auto count = [&](const Event &event, int requests) {
        const qint64 index = begin.msecsTo(event.at) / minute;
        if (index < 0 || index >= qint64(perMinute.size()))
            return;
        perMinute[size_t(index)] += requests;
        stepsPerMinute[size_t(index)][size_t(event.step)] += requests;
    };
    const auto checkAgain = [&](const Event &event) {
        events.push({update_schedule::nextCheckAt(event.at, preferences.checkInterval,
                                                  random.generateDouble()),
                     event.panel, Step::Check});
    };
    while (!events.empty()) {
        const Event event = events.top();
        events.pop();
        if (event.at >= end)
            continue;
        Panel &panel = panels[size_t(event.panel)];
        switch (event.step) {
        case Step::Login:
        case Step::Check:
            count(event, 1);
            if (event.at >= published && !panel.planned) {
                panel.planned = true;
                events.push({update_schedule::fetchAt(
                                 published, panel.rolloutDraw, preferences.rolloutSpread, event.at,
                                 random.generateDouble(), preferences.checkInterval),
                             event.panel, Step::Fetch});
            }
            checkAgain(event);
            break;
        case Step::Fetch:
            ++fetches;
            count(event, downloadRequests);
            events.push({update_schedule::swapAt(published, panel.rolloutDraw, preferences,
                                                 event.at, random.generateDouble()),
                         event.panel, Step::Swap});
            break;
        case Step::Swap:
            panel.swappedAt = event.at;
            break;
        case Step::Steps:
            break;
        }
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

    std::printf("of them");
    for (size_t step = 0; step < stepCount; ++step)
        std::printf("%s %lld %s", step ? "," : "", stepsPerMinute[size_t(peakMinute)][step],
                    stepNames[step]);
    std::printf("\n");
    // Where each kind of request is at its busiest, and the busiest minute of each day.
    std::printf("busiest minutes:");
    for (size_t step = 0; step < stepCount; ++step) {
        const auto busiest =
            std::max_element(stepsPerMinute.begin(), stepsPerMinute.end(),
                             [step](const auto &a, const auto &b) { return a[step] < b[step]; });
        std::printf("%s %s %lld", step ? "," : "", stepNames[step], (*busiest)[step]);
    }
    std::printf("\nbusiest minute by day:\n");
    for (int day = 0; day < days; ++day) {
        const auto first = perMinute.begin() + day * 24 * 60;
        const auto busiest = std::max_element(first, first + 24 * 60);
        const auto &steps = stepsPerMinute[size_t(busiest - perMinute.begin())];
        std::printf("  day %d %s: %lld (%lld + %lld + %lld + %lld)\n", day,
                    qPrintable(QTime(0, 0).addSecs(int(busiest - first) * 60).toString(u"HH:mm")),
                    *busiest, steps[0], steps[1], steps[2], steps[3]);
    }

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

    // A signature is a few hundred bytes beside any of the bodies.
    std::printf(
        "service bytes for the release, %lld downloads (%d requests each with --form %s):\n",
        fetches, downloadRequests, qPrintable(forms[form]));
    for (size_t i = 0; i < formBytes.size(); ++i)
        std::printf("  %-10s %7.1f GB (%lld bytes each, %.1f %% of the executable's)\n",
                    qPrintable(forms[qsizetype(i)]), double(fetches * formBytes[i]) / 1e9,
                    formBytes[i], 100.0 * double(formBytes[i]) / double(formBytes[2]));
    return peakHolds && earlyHolds && allHold ? 0 : 1;
}
