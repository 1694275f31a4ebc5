#include "http_transcriber.h"

#include "request_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <httplib.h>

namespace velorin::server {

std::optional<QString> HttpTranscriber::transcribe(const WavAudio&, const std::string& wav,
                                                   const QStringList&, const Cancelled&,
                                                   std::optional<Assessment>*) {
    const QUrl url(m_url);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    httplib::Client cli(url.host().toStdString(), url.port(80));
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(120, 0);
    httplib::MultipartFormDataItems items{{"file", wav, "audio.wav", "audio/wav"}};
    const std::string path = url.path().isEmpty() ? "/" : url.path().toStdString();
    const auto res = cli.Post(path, items);
    if (!res || res->status != 200) {
        logMessage(QStringLiteral("transcription server failed"));
        return std::nullopt;
    }
    const QJsonValue text =
        QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("text");
    if (!text.isString())
        return std::nullopt;
    return text.toString().simplified();
}

} // namespace velorin::server
