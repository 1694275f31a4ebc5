#pragma once

#include "drill_launcher.h"
#include "progress_charts.h"
#include "records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

class Navigator;

// The progress summary as the screen shows it, read strictly: a reply that
// lacks a key the screen needs fails here, so no half-filled screen is drawn.
struct ProgressSummary {
    QJsonObject raw;
    qint64 streakDays = 0;
    qint64 totalAttempts = 0;
    // Attempts whose score the learner disputed: in no number above.
    qint64 disputedAttempts = 0;
    double avgScore = 0;
    double avgFluency = 0;
    QString userName;
    QString level;
    struct TopicAverage {
        qint64 topicId = 0;
        double avgScore = 0;
    };
    QList<TopicAverage> perTopic;
    struct Recent {
        QString targetSentence;
        double score = 0;
        QString feedback;
    };
    QList<Recent> recent;
    QList<charts::Day> daily;
    // Questions the learner was asked to say with a rising voice, and how
    // many rose, this week and the week before; none from older servers.
    struct RisingWeek {
        qint64 rose = 0;
        qint64 asked = 0;
    };
    struct RisingQuestions {
        RisingWeek thisWeek;
        RisingWeek lastWeek;
    };
    std::optional<RisingQuestions> risingQuestions;

    // Throws JsonTypeError for a missing or mistyped key.
    static ProgressSummary read(const QJsonObject& o);
};

// State of the progress pane: the four loads, the charts' tables, and the
// coach's analyses, each with its own busy flag.
class ProgressScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ProgressState)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
    // Where pages are opened: the shell's own stack.
    Q_PROPERTY(Navigator* navigator MEMBER m_navigator NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList stats READ stats NOTIFY changed)
    Q_PROPERTY(QStringList historyChips READ historyChips NOTIFY changed)
    Q_PROPERTY(QVariantList comebacks READ comebacksForView NOTIFY changed)
    Q_PROPERTY(QVariantList perTopic READ perTopicForView NOTIFY changed)
    Q_PROPERTY(QVariantList recent READ recentForView NOTIFY changed)
    Q_PROPERTY(QVariantList accuracyBars READ accuracyBars NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList speedBars READ speedBars NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList heatCells READ heatCells NOTIFY chartsChanged)
    // {shown, thisWeek: {fraction, label}, lastWeek: {...}, summary}
    Q_PROPERTY(QVariantMap risingQuestions READ risingQuestions NOTIFY changed)
    Q_PROPERTY(int heatColumns READ heatColumns NOTIFY chartsChanged)
    Q_PROPERTY(QStringList heatRowLabels READ heatRowLabels NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList heatMonthLabels READ heatMonthLabels NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList heatScale READ heatScale NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList accuracyLegend READ accuracyLegend NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList speedLegend READ speedLegend NOTIFY chartsChanged)
    Q_PROPERTY(QVariantList accuracyTicks READ accuracyTicks CONSTANT)
    Q_PROPERTY(QVariantList speedTicks READ speedTicks CONSTANT)
    Q_PROPERTY(double paceLow READ paceLow CONSTANT)
    Q_PROPERTY(double paceHigh READ paceHigh CONSTANT)
    Q_PROPERTY(bool analyzing READ analyzing NOTIFY analysisChanged)
    Q_PROPERTY(InsightsPhase insightsPhase READ insightsPhase NOTIFY analysisChanged)
    Q_PROPERTY(QVariantList weaknesses READ weaknesses NOTIFY analysisChanged)
    Q_PROPERTY(bool drilling READ drilling NOTIFY drillingChanged)
    Q_PROPERTY(bool writingReport READ writingReport NOTIFY reportChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(QString report READ report NOTIFY reportChanged)

public:
    enum Phase { Loading, Error, Content };
    Q_ENUM(Phase)
    enum InsightsPhase { NoInsights, InsightsReady, InsightsNotReady };
    Q_ENUM(InsightsPhase)

    static constexpr auto loadError = "Could not load progress.";
    static constexpr auto analysisError = "Analysis failed. Check your connection and try again.";

    explicit ProgressScreen(QObject* parent = nullptr);

    QString userId() const { return m_userId; }
    void setUserId(const QString& id);

    Phase phase() const;
    QString error() const { return m_error.value_or(QString()); }
    const std::optional<ProgressSummary>& progress() const { return m_progress; }
    const QList<LevelCheckEntry>& history() const { return m_history; }

    QVariantList stats() const;
    QStringList historyChips() const;
    QVariantList comebacksForView() const;
    QVariantList perTopicForView() const;
    QVariantList recentForView() const;
    QVariantList accuracyBars() const;
    QVariantList speedBars() const;
    QVariantList heatCells() const;
    QVariantMap risingQuestions() const;
    int heatColumns() const;
    QStringList heatRowLabels() const;
    QVariantList heatMonthLabels() const;
    QVariantList heatScale() const;
    QVariantList accuracyLegend() const;
    QVariantList speedLegend() const;
    QVariantList accuracyTicks() const { return charts::toVariant(charts::accuracyTicks()); }
    QVariantList speedTicks() const { return charts::toVariant(charts::speedTicks()); }
    double paceLow() const { return charts::paceLow; }
    double paceHigh() const { return charts::paceHigh; }
    Q_INVOKABLE double heatCellSize(double width) const;
    Q_INVOKABLE double heatColumnX(int column, double width) const;

    bool analyzing() const { return m_analyzing; }
    InsightsPhase insightsPhase() const;
    QVariantList weaknesses() const;
    bool drilling() const { return m_drills->building(); }
    bool writingReport() const { return m_writingReport; }
    bool hasReport() const { return m_report.has_value(); }
    QString report() const { return m_report.value_or(QString()); }

    // What the certificate is opened with.
    QVariantMap certificateInputs() const;

    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void analyze() { _analyze(); }
    Q_INVOKABLE void practiceWeakSpots() { _practiceWeakSpots(); }
    Q_INVOKABLE void writeReport() { _writeReport(); }
    Q_INVOKABLE void openCertificate() { _openCertificate(); }
    Q_INVOKABLE void openLevelCheck() { _openLevelCheck(); }

    QCoro::Task<> _load();
    QCoro::Task<> _analyze();
    QCoro::Task<> _practiceWeakSpots();
    QCoro::Task<> _writeReport();
    QCoro::Task<> _openCertificate();
    QCoro::Task<> _openLevelCheck();

signals:
    void inputsChanged();
    void changed();
    void chartsChanged();
    void analysisChanged();
    void drillingChanged();
    void reportChanged();

private:
    Navigator* navigator() const;
    QString topicTitle(qint64 id) const;

    QString m_userId;
    QPointer<Navigator> m_navigator;
    std::optional<ProgressSummary> m_progress;
    QList<Topic> m_topics;
    QList<LevelCheckEntry> m_history;
    QList<QJsonObject> m_comebacks;
    std::optional<QString> m_error;
    std::optional<Insights> m_insights;
    bool m_analyzing = false;
    // A failed drill leaves the analysis as it was, without a word.
    DrillLauncher* m_drills = new DrillLauncher(this, DrillLauncher::KeepQuiet);
    std::optional<QString> m_report;
    bool m_writingReport = false;
};
