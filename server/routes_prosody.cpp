// How it was said: the coach voice's reading of a sentence, to be heard.
#include "prosody_reference.h"
#include "routes.h"
#include "transcription_reply.h"

#include <QFile>
#include <QTemporaryFile>

namespace velorin::server {

namespace {

FileReply referenceAudio(Request& r) {
    const JsonBody b = r.json();
    const QString text = b.text("text").simplified();
    if (text.isEmpty() || text.size() > kLongestTarget)
        throw badRequest(QStringLiteral("text must hold 1 to %1 characters").arg(kLongestTarget));
    const std::shared_ptr<const ReferenceReading> reading = referenceReading(text);
    if (!reading)
        throw ApiError(503, QStringLiteral("the coach voice cannot read this now"));
    const QString dir = privateDirectory();
    QTemporaryFile file(dir + QStringLiteral("/velorin-coach-XXXXXX.wav"));
    file.setAutoRemove(false);
    if (dir.isEmpty() || !file.open())
        throw ApiError(500, QStringLiteral("cannot write the reading"));
    const QByteArray wav = wavFile(reading->samples);
    const bool written = file.write(wav) == wav.size();
    file.close();
    if (!written) {
        QFile::remove(file.fileName());
        throw ApiError(500, QStringLiteral("cannot write the reading"));
    }
    return FileReply{file.fileName().toStdString(), "audio/wav", "coach.wav"};
}

} // namespace

void registerProsodyRoutes(Router& r) {
    r.postFile("/prosody/reference", referenceAudio);
}

} // namespace velorin::server
