#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

#include <ctime>

// What the `velorin` program and the app library share at launch; header
// only, as the program does not link the library.

namespace velorin {

// One line per start-up step, for the program and the app library alike: the
// time since launch, the CPU time spent (it tells a change's cost apart from
// the machine's load) and the wall clock, which bench/startup.sh reads.
inline void logStartupStep(const QLoggingCategory& category, const char* step,
                           qint64 sinceLaunchMs) {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    qCInfo(category).noquote() << QStringLiteral("%1 after %2 ms (cpu %3 ms, epoch %4)")
                                      .arg(QLatin1String(step))
                                      .arg(sinceLaunchMs)
                                      .arg(cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000)
                                      .arg(QDateTime::currentMSecsSinceEpoch());
}

// The keys under which the window's colours are kept for the next start,
// whose first frame is drawn before the app is loaded.
inline constexpr auto windowBackgroundKey = "windowBackground";
inline constexpr auto windowInkKey = "windowInk";

// The monotonic clock's reading in ms, to measure from one process-wide origin.
inline qint64 monotonicMs() {
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference();
}

} // namespace velorin
