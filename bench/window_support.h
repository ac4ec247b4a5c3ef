#pragma once

// What the window benchmarks share on top of bench_support.h, with the event
// loop running: waiting for a condition, and the CPU the program takes.

#include "bench/bench_support.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <functional>

namespace bench {

/// Waits until \p done, at most \p limitMs, the event loop running.
/// \returns the time it took.
inline double waitFor(const std::function<bool()>& done, int limitMs = 30000) {
    const auto t0 = Clock::now();
    while (!done() && msSince(t0) < limitMs)
        QTest::qWait(5);
    return msSince(t0);
}

/// Waits until \p done, at most \p limitMs, in an event loop that sleeps until
/// an event comes: the web engine's tasks on this thread (every network
/// answer passes through them) run as they come, as under the program's own
/// loop. QTest::qWait() sleeps 10 ms at a time between its looks, and holds
/// each of those tasks back that long. \returns whether \p done came.
inline bool waitInEventLoop(const std::function<bool()>& done, int limitMs = 30000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

/// The share of one core this process and its descendants (the web engine's
/// processes among them) take over the next \p ms, the event loop running as
/// the program runs it: woken by events alone (QTest::qWait() would wake it
/// every 10 ms, and count its own polling as the program's).
inline double treeCpuShare(int ms) {
    const auto before = treeTicks();
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return treeCpuSecondsSince(before) / (msSince(t0) / 1000);
}

} // namespace bench
