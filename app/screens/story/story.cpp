#include "story.h"
#include "api.h"
#include "media_image.h"
#include "services.h"
#include "take_findings.h"
#include "voice.h"

#include <QDateTime>
#include <QFile>

StoryScreen::StoryScreen(QObject* parent) : QObject(parent) {}

StoryScreen::~StoryScreen() {
    close();
}

QUrl StoryScreen::mediaUrl() const {
    return m_mediaPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_mediaPath);
}

QString StoryScreen::caption() const {
    switch (m_phase) {
    case Evaluating:
        return QStringLiteral("Your coach is reading your story…");
    case Recording:
        return QStringLiteral("Speak your story — click to finish");
    default:
        return QStringLiteral("Click and tell your story (4–6 sentences)");
    }
}

QString StoryScreen::cameraUnavailableReason() const {
    return Services::mediaPicker().cameraUnavailableReason();
}

void StoryScreen::setPhase(Phase phase) {
    m_phase = phase;
    emit changed();
}

void StoryScreen::fail(const char* text, const QString& hint) {
    m_error = QString::fromUtf8(text);
    m_errorHint = hint;
    setPhase(Error);
}

void StoryScreen::setMedia(const QString& path, const QString& caption) {
    if (!m_mediaPath.isEmpty() && m_mediaPath != path)
        QFile::remove(m_mediaPath);
    m_mediaPath = path;
    m_mediaCaption = caption;
}

void StoryScreen::stopSpeech() {
    CoachVoice::stop();
}

void StoryScreen::speak(const QString& text) {
    CoachVoice::speak(text);
}

void StoryScreen::hearTask() {
    speak(m_task);
}

void StoryScreen::hear(const QString& text) {
    speak(text);
}

void StoryScreen::init() {
    CoachVoice::readyThen(this, [this] { return _loadTask(); });
}

QCoro::Task<> StoryScreen::_loadTask() {
    QPointer<StoryScreen> self(this);
    const quint64 serial = ++m_serial;
    m_result.reset();
    m_transcript.clear();
    setMedia({}, {});
    setPhase(LoadingTask);
    try {
        auto call = Api::storyTask(m_userId);
        const QString task = co_await std::move(call);
        if (!self || serial != m_serial)
            co_return;
        m_task = task;
        setPhase(Ready);
        if (m_shown)
            speak(task);
    } catch (const std::exception&) {
        if (!self || serial != m_serial)
            co_return;
        fail(taskError);
    }
}

QCoro::Task<> StoryScreen::_toggleMic() {
    QPointer<StoryScreen> self(this);
    stopSpeech();
    if (m_phase == Recording) {
        setPhase(Evaluating);
        const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
        if (!self || m_phase != Evaluating)
            co_return;
        switch (outcome) {
        case TakeOutcome::Failed:
            // The recording stays in the temporary directory.
            fail(transcribeError);
            co_return;
        case TakeOutcome::Nothing:
        case TakeOutcome::Silent:
            setPhase(Ready);
            co_return;
        case TakeOutcome::Heard:
            break;
        }
        m_transcript = m_turn->findings()->heard().text;
        m_turn->discard();
        emit changed();
        co_await _evaluate(m_transcript);
        co_return;
    }
    if (m_phase != Ready)
        co_return;
    auto starting = m_turn->start(QString(), [this] { return m_phase == Ready && m_shown; });
    const bool started = co_await std::move(starting);
    if (!self || !started)
        co_return;
    m_transcript.clear();
    setPhase(Recording);
}

void StoryScreen::setShown(bool shown) {
    if (m_shown == shown)
        return;
    m_shown = shown;
    if (!shown) {
        // A hidden pane keeps no microphone open and says nothing.
        stopSpeech();
        if (m_phase == Recording) {
            m_turn->abandon();
            setPhase(Ready);
        }
    }
    emit inputsChanged();
}

QCoro::Task<> StoryScreen::_evaluate(QString story) {
    QPointer<StoryScreen> self(this);
    if (story.trimmed().isEmpty()) {
        setPhase(Ready);
        co_return;
    }
    if (m_phase != Evaluating)
        setPhase(Evaluating);
    try {
        auto call = Api::storyEvaluate(story, m_task, m_userId);
        const StoryResult result = co_await std::move(call);
        if (!self)
            co_return;
        m_result = result;
        setPhase(Result);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        fail(evaluateError);
    }
}

void StoryScreen::tellAgain() {
    if (m_phase != Result)
        return;
    m_transcript.clear();
    m_result.reset();
    setPhase(Ready);
}

QCoro::Task<> StoryScreen::_createTaskFromMedia() {
    QPointer<StoryScreen> self(this);
    if (!mediaEnabled() || m_sheet.waiting())
        co_return;
    stopSpeech();
    m_sheet.reset();
    emit mediaSheetRequested();
    const int pick = co_await m_sheet;
    if (!self || pick < CameraPhoto || pick > LibraryVideo)
        co_return;
    co_await _taskFromMedia(MediaPick(pick));
}

QCoro::Task<> StoryScreen::_taskFromMedia(MediaPick pick) {
    QPointer<StoryScreen> self(this);
    if (!mediaEnabled())
        co_return;
    stopSpeech();
    const bool video = pick == CameraVideo || pick == LibraryVideo;
    const bool camera = pick == CameraPhoto || pick == CameraVideo;
    // Set once the screen shows the picture and waits for its task.
    quint64 serial = 0;
    bool noModel = false;
    try {
        std::optional<PickedMedia> picked;
        {
            auto call =
                Services::mediaPicker().pick(camera ? MediaSource::Camera : MediaSource::Library,
                                             video ? MediaType::Video : MediaType::Photo);
            picked = co_await std::move(call);
        }
        if (!picked) {
            co_return;
        }
        const auto dropPicked = [&picked] {
            if (picked->temporary)
                QFile::remove(picked->path);
        };
        const QString name = QStringLiteral("velorin-%1-%2.jpg")
                                 .arg(video ? QStringLiteral("frame") : QStringLiteral("photo"))
                                 .arg(QDateTime::currentMSecsSinceEpoch());
        const QString target = Services::tempFiles().createPrivateFile(name);
        QString image;
        try {
            if (video) {
                auto call =
                    Services::frameExtractor().extractFrame(picked->path, frameAtMs, target);
                image = co_await std::move(call);
            } else {
                auto call = MediaImage::scalePhoto(picked->path, target);
                co_await std::move(call);
                image = target;
            }
        } catch (...) {
            dropPicked();
            QFile::remove(target);
            throw;
        }
        dropPicked();
        if (image != target)
            QFile::remove(target);
        // The learner moved on while the picture was prepared (a recording,
        // a new task, the screen closed): it is not wanted any more.
        if (!self || !mediaEnabled()) {
            QFile::remove(image);
            co_return;
        }
        if (image.isEmpty() || !QFile::exists(image))
            throw std::runtime_error("no picture");
        serial = ++m_serial;
        m_result.reset();
        m_transcript.clear();
        setMedia(image, video ? QStringLiteral("Video moment") : QStringLiteral("Photo"));
        setPhase(LoadingTask);
        auto call = Api::storyTaskFromMedia(
            image, video ? QStringLiteral("video") : QStringLiteral("photo"), m_userId);
        const QString task = co_await std::move(call);
        if (!self || serial != m_serial)
            co_return;
        m_task = task;
        setPhase(Ready);
        if (m_shown)
            speak(task);
        co_return;
    } catch (const ApiException& e) {
        noModel = e.statusCode == 503;
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // A failure after the learner moved on is not theirs to see.
    if (serial ? serial != m_serial : !mediaEnabled())
        co_return;
    if (noModel)
        fail(noModelError, QString::fromUtf8(noModelHint));
    else
        fail(mediaError, {});
}

QString StoryScreen::retryText() const {
    return m_error == QLatin1String(noModelError) ? QStringLiteral("Get a topic from your coach")
                                                  : QStringLiteral("Try again");
}

void StoryScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    ++m_serial;
    stopSpeech();
    m_turn->abandon();
    m_turn->discard();
    setMedia({}, {});
    if (m_sheet.waiting())
        m_sheet.provide(-1);
}
