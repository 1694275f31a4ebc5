// Throughput and heap traffic of diffWords on practice-length sentences.
// Prints calls per second and allocations per call for a few typical pairs.

#include "word_diff.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

// Every heap allocation of the process passes through these counters: the C++
// operators directly, Qt's containers (which allocate with malloc) through
// glibc's documented malloc replacement.
namespace {
std::atomic<unsigned long long> g_newCalls{0};
std::atomic<unsigned long long> g_mallocCalls{0};
} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p) {
    __libc_free(p);
}
}

void* operator new(size_t size) {
    g_newCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

struct Case {
    const char* name;
    QString target;
    QString spoken;
};

QString sentence(const QStringList& words) {
    return words.join(QLatin1Char(' '));
}

// Forty words of ordinary speech with the punctuation a transcript carries.
QStringList fortyWords() {
    return QStringLiteral(
               "Well, I think we should probably meet at the station around nine tomorrow "
               "morning, and then we can walk to the office together, grab a coffee on the "
               "way, and go over the slides before the client arrives at ten.")
        .split(QLatin1Char(' '));
}

// Runs diffWords for about `seconds` and prints the rate and heap traffic.
void run(const Case& c, double seconds) {
    using Clock = std::chrono::steady_clock;
    volatile qsizetype sink = 0;
    for (int k = 0; k < 1000; ++k) // warm the reusable buffers and caches
        sink = sink + diffWords(c.target, c.spoken).size();

    long long calls = 0;
    const unsigned long long new0 = g_newCalls.load();
    const unsigned long long malloc0 = g_mallocCalls.load();
    const auto start = Clock::now();
    auto now = start;
    const auto until = start + std::chrono::duration<double>(seconds);
    while (now < until) {
        for (int k = 0; k < 1000; ++k)
            sink = sink + diffWords(c.target, c.spoken).size();
        calls += 1000;
        now = Clock::now();
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double mallocs = double(g_mallocCalls.load() - malloc0) / double(calls);
    const double news = double(g_newCalls.load() - new0) / double(calls);
    std::printf("%-28s %4lld entries %12.0f calls/s %8.2f us/call %7.2f allocs/call "
                "(%.2f via operator new)\n",
                c.name, static_cast<long long>(diffWords(c.target, c.spoken).size()),
                double(calls) / elapsed, 1e6 * elapsed / double(calls), mallocs, news);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const QStringList words = fortyWords();

    QStringList fewSlips = words;
    fewSlips[3] = QStringLiteral("should");
    fewSlips.removeAt(10);
    fewSlips[20] = QStringLiteral("grabbed");
    fewSlips.insert(30, QStringLiteral("um"));

    // The same slips with the last word changed too: no shared ending to skip.
    QStringList slipsToTheEnd = fewSlips;
    slipsToTheEnd.last() = QStringLiteral("eleven.");

    QStringList reversed;
    for (qsizetype k = words.size() - 1; k >= 0; --k)
        reversed.append(words[k]);

    const Case cases[] = {
        {"40 words, identical", sentence(words), sentence(words).toUpper()},
        {"40 words, 4 slips", sentence(words), sentence(fewSlips)},
        {"40 words, 5 slips, last too", sentence(words), sentence(slipsToTheEnd)},
        {"40 words, reversed", sentence(words), sentence(reversed)},
        {"40 words, non-ASCII marks", sentence(words),
         sentence(words).replace(QLatin1Char(','), QChar(0x2019))},
    };
    std::printf("diffWords on %lld-word sentences, one thread, %.1f s per case\n",
                static_cast<long long>(words.size()), seconds);
    for (const Case& c : cases)
        run(c, seconds);
    return 0;
}
