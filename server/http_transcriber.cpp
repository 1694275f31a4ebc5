#include "http_transcriber.h"

#include "request_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstring>

namespace velorin::server {

namespace {

// Transcription servers read a prompt of a couple of hundred tokens at most.
constexpr qsizetype kLongestPrompt = 800;
constexpr int kStreamRate = 16000;

void addField(std::string& form, const std::string& boundary, const char* name,
              const std::string& value) {
    form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
}

void addFile(std::string& form, const std::string& boundary, const std::string& wav) {
    form += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\n";
    form += wav;
    form += "\r\n";
}

std::string newBoundary() {
    return "velorin-" +
           QString::number(QRandomGenerator::global()->generate64(), 36).toStdString() +
           QString::number(QRandomGenerator::global()->generate64(), 36).toStdString();
}

// A take of the streamed kind, heard when it ends: the samples are kept
// until then, and the engine (or the built-in recognizer) hears them whole.
class BufferedTake : public LiveTake {
public:
    BufferedTake(HttpTranscriber& asr, QStringList context, bool assess)
        : m_asr(asr), m_context(std::move(context)), m_assess(assess) {}
    ~BufferedTake() override { cancel(); }

    void feed(const int16_t* samples, size_t count) override {
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    QString partial() override { return {}; }
    std::optional<QString> finish() override {
        const WavAudio audio{kStreamRate, 1, 16, m_samples};
        const Transcriber::Cancelled gone = [this] { return m_gone.load() || cancelled(); };
        m_heard = m_asr.hear(audio, wavFile(m_samples, kStreamRate), m_context, gone, m_assess,
                             m_asr.admission().enter(gone));
        return m_heard.text;
    }
    std::optional<Assessment> assess() override { return m_heard.assessment; }
    const std::vector<int16_t>& samples() const override { return m_samples; }
    bool live() const override { return false; }
    QString fallback() const override { return m_heard.fallback; }
    void cancel() override { m_gone = true; }

private:
    HttpTranscriber& m_asr;
    const QStringList m_context;
    const bool m_assess;
    std::vector<int16_t> m_samples;
    std::atomic_bool m_gone{false};
    Heard m_heard;
};

} // namespace

std::string wavFile(const std::vector<int16_t>& samples, int rate) {
    const auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xff);
    };
    const auto le16 = [](std::string& s, uint16_t v) {
        s += char(v & 0xff);
        s += char(v >> 8);
    };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    le32(out, 36 + bytes);
    out += "WAVEfmt ";
    le32(out, 16);
    le16(out, 1); // integer PCM
    le16(out, 1); // mono
    le32(out, uint32_t(rate));
    le32(out, uint32_t(rate) * 2);
    le16(out, 2);
    le16(out, 16);
    out += "data";
    le32(out, bytes);
    const size_t header = out.size();
    out.resize(header + bytes);
    std::memcpy(out.data() + header, samples.data(), bytes); // little-endian host
    return out;
}

QString transcriptionPrompt(const QStringList& context) {
    QString prompt;
    for (const QString& sentence : context) {
        const QString s = sentence.simplified();
        if (s.isEmpty())
            continue;
        if (!prompt.isEmpty() && prompt.size() + 1 + s.size() > kLongestPrompt)
            break;
        prompt += (prompt.isEmpty() ? QString() : QStringLiteral(" ")) + s;
    }
    return prompt.left(kLongestPrompt);
}

std::optional<QString> transcriptText(const QByteArray& reply) {
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("text")).isString())
        return o.value(QStringLiteral("text")).toString().simplified();
    const QJsonValue segments = o.value(QStringLiteral("segments"));
    if (!segments.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue& s : segments.toArray()) {
        const QJsonValue text = s.toObject().value(QStringLiteral("text"));
        if (!text.isString())
            return std::nullopt;
        words << text.toString();
    }
    return words.join(QLatin1Char(' ')).simplified();
}

HttpTranscriber::HttpTranscriber(RemoteAsrOptions options,
                                 std::unique_ptr<PocketSphinxTranscriber> local)
    : m_options(std::move(options)), m_client(m_options.endpoint, m_options.connectTimeout),
      m_local(std::move(local)) {
    if (m_local && !m_local->available())
        m_local.reset();
}

HttpTranscriber::~HttpTranscriber() = default;

void HttpTranscriber::warmUp() {
    if (m_local)
        m_local->warmUp();
}

std::string HttpTranscriber::openAiForm(const std::string& wav, const QStringList& context,
                                        const char* responseFormat, std::string& boundary) const {
    boundary = newBoundary();
    std::string form;
    form.reserve(wav.size() + 1024);
    addFile(form, boundary, wav);
    addField(form, boundary, "model", m_options.model.toStdString());
    addField(form, boundary, "language", "en");
    const QString prompt = transcriptionPrompt(context);
    if (!prompt.isEmpty())
        addField(form, boundary, "prompt", prompt.toStdString());
    addField(form, boundary, "response_format", responseFormat);
    addField(form, boundary, "temperature", "0");
    if (std::strcmp(responseFormat, "verbose_json") == 0) {
        addField(form, boundary, "timestamp_granularities[]", "word");
        addField(form, boundary, "timestamp_granularities[]", "segment");
    }
    form += "--" + boundary + "--\r\n";
    return form;
}

std::optional<QString> HttpTranscriber::ask(const std::string& wav, const QStringList& context,
                                            const Cancelled& cancelled, QString& failure) {
    const auto deadline = EngineClient::Clock::now() + m_options.timeout;
    CallAnswer res;
    if (m_options.api == AsrApi::Plain) {
        const std::string boundary = newBoundary();
        std::string form;
        addFile(form, boundary, wav);
        form += "--" + boundary + "--\r\n";
        res = m_client.post({}, "multipart/form-data; boundary=" + boundary, form, deadline,
                            cancelled);
    } else {
        const std::string path = openAiPath(m_client.url(), "/audio/transcriptions");
        for (;;) {
            const bool verbose = m_verbose;
            std::string boundary;
            const std::string form =
                openAiForm(wav, context, verbose ? "verbose_json" : "json", boundary);
            res = m_client.post(path, "multipart/form-data; boundary=" + boundary, form, deadline,
                                cancelled);
            // A server without word times refuses the format itself: asked
            // again, and from now on, for plain JSON.
            if (!verbose || res.failure != CallFailure::None || res.status != 400)
                break;
            m_verbose = false;
            logMessage(QStringLiteral("the transcription server refused verbose_json; asking "
                                      "for json from now on"));
        }
    }
    if (!res.ok()) {
        failure = res.describe();
        if (res.status == 429 && !res.retryAfter.empty())
            failure += QStringLiteral(" (Retry-After %1)")
                           .arg(QString::fromStdString(res.retryAfter).left(40));
        return std::nullopt;
    }
    const std::optional<QString> text = transcriptText(QByteArray::fromStdString(res.body));
    if (!text)
        failure = QStringLiteral("its answer held no transcript");
    return text;
}

Heard HttpTranscriber::hear(const WavAudio& audio, const std::string& wav,
                            const QStringList& context, const Cancelled& cancelled, bool assess,
                            Admission::Place) {
    Heard h;
    QString failure;
    h.text = ask(wav, context, cancelled, failure);
    if (cancelled && cancelled())
        return Heard{};
    if (h.text) {
        if (assess && m_local)
            h.assessment = m_local->assess(audio, *h.text, context, cancelled);
        return h;
    }
    logMessage(QStringLiteral("transcription server failed: %1%2")
                   .arg(failure, m_local
                                     ? QStringLiteral("; the built-in recognizer hears the take")
                                     : QString()));
    if (!m_local) {
        h.failure = QStringLiteral("the transcription server failed: ") + failure;
        return h;
    }
    h.fallback = QStringLiteral("the transcription server failed (%1); the built-in recognizer "
                                "heard this take")
                     .arg(failure);
    h.text = m_local->transcribe(audio, wav, context, cancelled, assess ? &h.assessment : nullptr);
    return h;
}

std::optional<QString> HttpTranscriber::transcribe(const WavAudio& audio, const std::string& wav,
                                                   const QStringList& context,
                                                   const Cancelled& cancelled,
                                                   std::optional<Assessment>* assessment) {
    Heard h = hear(audio, wav, context, cancelled, assessment != nullptr, m_calls.enter(cancelled));
    if (assessment)
        *assessment = std::move(h.assessment);
    return h.text;
}

std::unique_ptr<LiveTake> HttpTranscriber::openStream(const QStringList& context, bool assess) {
    return std::make_unique<BufferedTake>(*this, context, assess);
}

} // namespace velorin::server
