#pragma once

#include "speaking_turn.h"

#include "records.h"
#include "view_answer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <optional>

// State of storytelling: a speaking task from the coach (or from a photo or a
// video frame), one recording of the learner's story, and the coach's
// evaluation of its structure.
class StoryScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(StoryState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    // False while the screen is a hidden pane of the shell: a task that
    // arrives then is not read aloud.
    // The shell shows and hides the pane; hidden, it stops its take and voice.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString task READ task NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QUrl mediaUrl READ mediaUrl NOTIFY changed)
    Q_PROPERTY(bool hasMedia READ hasMedia NOTIFY changed)
    Q_PROPERTY(QString mediaCaption READ mediaCaption NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(double score READ score NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY changed)
    Q_PROPERTY(QString improved READ improved NOTIFY changed)
    Q_PROPERTY(QStringList connectors READ connectors NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString errorHint READ errorHint NOTIFY changed)
    // The error view's button: it always loads a task the coach picks.
    Q_PROPERTY(QString retryText READ retryText NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool mediaEnabled READ mediaEnabled NOTIFY changed)
    Q_PROPERTY(QString cameraUnavailableReason READ cameraUnavailableReason NOTIFY changed)

public:
    enum Phase { LoadingTask, Ready, Recording, Evaluating, Result, Error };
    Q_ENUM(Phase)
    enum MediaPick { CameraPhoto, LibraryPhoto, CameraVideo, LibraryVideo };
    Q_ENUM(MediaPick)

    static constexpr auto taskError =
        "Could not get a speaking task.\nCheck your internet connection, then try again.";
    static constexpr auto transcribeError = "Could not transcribe your story. Try again.";
    static constexpr auto evaluateError = "Evaluation failed. Try again.";
    static constexpr auto mediaError =
        "Could not create a story from that media. Try another photo or video.";
    // The server answers media tasks only with a language model; a new
    // photo cannot help, a task the coach picks can.
    static constexpr auto noModelError =
        "Stories from a photo or video are not available on your server yet.";
    static constexpr auto noModelHint =
        "You can still tell a story: your coach picks a topic for you.";
    static constexpr qint64 frameAtMs = 1000;

    explicit StoryScreen(QObject* parent = nullptr);
    ~StoryScreen() override;

    Phase phase() const { return m_phase; }
    QString task() const { return m_task; }
    QString transcript() const { return m_transcript; }
    QString mediaPath() const { return m_mediaPath; }
    QUrl mediaUrl() const;
    bool hasMedia() const { return !m_mediaPath.isEmpty(); }
    QString mediaCaption() const { return m_mediaCaption; }
    bool hasResult() const { return m_result.has_value(); }
    const std::optional<StoryResult>& result() const { return m_result; }
    double score() const { return m_result ? m_result->score : 0; }
    QString feedback() const { return m_result ? m_result->feedback : QString(); }
    QString improved() const { return m_result ? m_result->improved : QString(); }
    QStringList connectors() const { return m_result ? m_result->connectors : QStringList(); }
    QString errorText() const { return m_error; }
    QString errorHint() const { return m_errorHint; }
    QString retryText() const;
    QString caption() const;
    bool mediaEnabled() const { return m_phase == Ready || m_phase == Result; }
    QString cameraUnavailableReason() const;

    Q_INVOKABLE void init();
    Q_INVOKABLE void loadTask() { _loadTask(); }
    Q_INVOKABLE void toggleMic() { _toggleMic(); }
    Q_INVOKABLE void hearTask();
    Q_INVOKABLE void hear(const QString& text);
    Q_INVOKABLE void tellAgain();
    Q_INVOKABLE void createTaskFromMedia() { _createTaskFromMedia(); }
    // The media sheet's answer: a MediaPick, or -1 when it was dismissed.
    Q_INVOKABLE void answerMediaSheet(int pick) { m_sheet.provide(pick); }
    // Leaving the screen: speech stops, the microphone goes off, the picture goes.
    Q_INVOKABLE void close();

    QCoro::Task<> _loadTask();
    QCoro::Task<> _toggleMic();
    QCoro::Task<> _evaluate(QString story);
    QCoro::Task<> _createTaskFromMedia();
    QCoro::Task<> _taskFromMedia(MediaPick pick);

signals:
    void inputsChanged();
    void changed();
    void mediaSheetRequested();

private:
    void setPhase(Phase phase);
    void fail(const char* text, const QString& hint = {});
    void setMedia(const QString& path, const QString& caption);
    void speak(const QString& text);
    void stopSpeech();
    void setShown(bool shown);
    bool shown() const { return m_shown; }

    QString m_userId;
    bool m_shown = true;
    Phase m_phase = LoadingTask;
    QString m_task;
    QString m_transcript;
    // A private temporary picture behind the task, removed when no longer shown.
    QString m_mediaPath;
    QString m_mediaCaption;
    std::optional<StoryResult> m_result;
    QString m_error;
    QString m_errorHint;
    // Every task load or media pick gets a number; an older answer is dropped.
    quint64 m_serial = 0;
    bool m_closed = false;
    ViewAnswer<int> m_sheet;
    SpeakingTurn* m_turn = new SpeakingTurn(QStringLiteral("velorin-story"), this);
};
