#pragma once

#include "transcriber.h"

namespace velorin::server {

// An HTTP recognizer: the WAV goes as multipart field "file" and a JSON
// object with "text" comes back.
class HttpTranscriber : public Transcriber {
public:
    explicit HttpTranscriber(QString url) : m_url(std::move(url)) {}
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                      const QStringList& context, const Cancelled& cancelled,
                                      std::optional<Assessment>* assessment) override;
    QString engine() const override { return QStringLiteral("http"); }
    int parallelism() const override { return 4; }

private:
    QString m_url;
};

} // namespace velorin::server
