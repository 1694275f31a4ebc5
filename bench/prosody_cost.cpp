// What judging how a take was said costs at the end of the take: the pitch
// track and the verdicts over a recording, the target's plan and the
// coach's reading made beforehand as the server makes them. Prints, never
// asserts.
//
//     prosody_cost TARGET FILE.wav [more files] [--runs 20]
#include "audio_frontend.h"
#include "g2p.h"
#include "prosody.h"
#include "prosody_reference.h"
#include "uploads.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace velorin::server;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 20;
    if (const qsizetype at = args.indexOf("--runs"); at >= 0 && at + 1 < args.size()) {
        runs = args[at + 1].toInt();
        args.remove(at, 2);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: prosody_cost TARGET FILE.wav [more] [--runs N]\n");
        return 2;
    }
    const QString target = args.takeFirst();
    const SentencePlan plan = planSentence(target, espeakNames);
    const auto reading = referenceReading(target);
    std::vector<double> ms;
    qint64 audioMs = 0;
    for (const QString& file : args) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = f.readAll();
        const auto wav = parseWav(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!wav)
            return 1;
        audioMs += wav->durationMs();
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ProsodyInput in;
            in.samples = resampleTo16k(wav->samples, wav->sampleRate);
            in.target = target;
            in.plan = plan;
            const QJsonObject out = prosodyJson(judgeProsody(in, reading.get()));
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (out.isEmpty())
                return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%zu judgings of %lld ms of audio each (mean): p50 %.1f ms, p95 %.1f ms\n",
                ms.size(), audioMs / args.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
    return 0;
}
