#include "progress.h"
#include "api.h"
#include "app_colors.h"
#include "json_reader.h"
#include "navigator.h"
#include "session_topics.h"

#include <algorithm>
#include <cmath>

namespace {

QString whole(double v) {
    return QString::number(wholePercent(v));
}

// A comeback the card can show: every line it prints is there.
void checkComeback(const QJsonObject& o) {
    json::requireString(o, QStringLiteral("sentence"));
    json::requireString(o, QStringLiteral("firstSpoken"));
    json::requireNumber(o, QStringLiteral("firstScore"));
    json::requireNumber(o, QStringLiteral("bestScore"));
}

} // namespace

ProgressSummary ProgressSummary::read(const QJsonObject& o) {
    ProgressSummary p;
    p.raw = o;
    p.streakDays = json::requireInteger(o, QStringLiteral("streakDays"));
    p.totalAttempts = json::requireInteger(o, QStringLiteral("totalAttempts"));
    p.disputedAttempts = json::optInteger(o, QStringLiteral("disputedAttempts"), 0);
    p.avgScore = json::requireNumber(o, QStringLiteral("avgScore"));
    p.avgFluency = json::optNumber(o, QStringLiteral("avgFluency"), 0);
    p.userName = json::optStringOrNull(o, QStringLiteral("userName"))
                     .value_or(QStringLiteral("Velorin learner"));
    p.level =
        json::optStringOrNull(o, QStringLiteral("level")).value_or(QStringLiteral("beginner"));
    for (const QJsonValue& v : json::requireArray(o, QStringLiteral("perTopic"))) {
        const QJsonObject t = json::asObject(v, QStringLiteral("perTopic entry"));
        p.perTopic.append({json::requireInteger(t, QStringLiteral("topicId")),
                           json::requireNumber(t, QStringLiteral("avgScore"))});
    }
    for (const QJsonValue& v : json::requireArray(o, QStringLiteral("recent"))) {
        const QJsonObject r = json::asObject(v, QStringLiteral("recent entry"));
        p.recent.append({json::requireString(r, QStringLiteral("targetSentence")),
                         json::requireNumber(r, QStringLiteral("score")),
                         json::optString(r, QStringLiteral("feedback"))});
    }
    p.daily = charts::readDaily(json::optArray(o, QStringLiteral("daily")));
    // An extra figure: a broken one is left out, never the whole pane.
    if (!o.value(QStringLiteral("risingQuestions")).isUndefined() &&
        !o.value(QStringLiteral("risingQuestions")).isNull()) {
        try {
            const QJsonObject r = json::requireObject(o, QStringLiteral("risingQuestions"));
            auto week = [&r](const QString& key) {
                const QJsonObject w = json::requireObject(r, key);
                const RisingWeek out{json::requireInteger(w, QStringLiteral("rose")),
                                     json::requireInteger(w, QStringLiteral("asked"))};
                if (out.rose < 0 || out.asked < 0 || out.rose > out.asked)
                    throw JsonTypeError(QStringLiteral("risingQuestions: %1 rose of %2 asked")
                                            .arg(out.rose)
                                            .arg(out.asked));
                return out;
            };
            p.risingQuestions =
                RisingQuestions{week(QStringLiteral("thisWeek")), week(QStringLiteral("lastWeek"))};
        } catch (const JsonTypeError& e) {
            qWarning().noquote() << "progress: risingQuestions ignored:" << e.message();
        }
    }
    return p;
}

ProgressScreen::ProgressScreen(QObject* parent) : QObject(parent) {
    // The charts' faint colour follows the theme.
    connect(AppColors::instance(), &AppColors::isDarkChanged, this, &ProgressScreen::chartsChanged);
    connect(m_drills, &DrillLauncher::buildingChanged, this, &ProgressScreen::drillingChanged);
}

void ProgressScreen::setUserId(const QString& id) {
    if (id == m_userId)
        return;
    const bool first = m_userId.isEmpty();
    m_userId = id;
    emit inputsChanged();
    if (first)
        _load();
}

ProgressScreen::Phase ProgressScreen::phase() const {
    if (m_error)
        return Error;
    return m_progress ? Content : Loading;
}

Navigator* ProgressScreen::navigator() const {
    return m_navigator ? m_navigator.data() : navigatorKey.data();
}

QString ProgressScreen::topicTitle(qint64 id) const {
    for (const Topic& t : m_topics)
        if (t.id == id)
            return t.title;
    // A number is no name: the app's own sessions are named, a later one
    // this app does not know yet is a drill, anything else unknown.
    if (const SessionTopics::Session* s = SessionTopics::find(id))
        return SessionTopics::title(*s);
    return id > SessionTopics::all.back().id ? QStringLiteral("Practice drill")
                                             : QStringLiteral("Other topic");
}

QVariantList ProgressScreen::stats() const {
    if (!m_progress)
        return {};
    const ProgressSummary& p = *m_progress;
    auto stat = [](const QString& label, const QString& value, const char* icon, int tint,
                   const QString& note = {}) {
        return QVariantMap{{QStringLiteral("label"), label},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("tint"), tint},
                           {QStringLiteral("note"), note}};
    };
    // Disputed attempts count in none of the four; saying how many keeps
    // the numbers honest.
    const QString disputed =
        p.disputedAttempts > 0 ? QStringLiteral("%1 disputed").arg(p.disputedAttempts) : QString();
    // Averages of no sentence are no measurement: a dash, not 0 %.
    const bool measured = p.totalAttempts > 0;
    const QString kNotMeasured = QStringLiteral("—");
    // Tints of the kit: 0 lavender, 1 lemon, 2 mint, 3 rose.
    return {stat(QStringLiteral("Day streak"), QString::number(p.streakDays),
                 "local_fire_department", 3),
            stat(QStringLiteral("Accuracy"), measured ? percentText(p.avgScore) : kNotMeasured,
                 "track_changes", 0),
            stat(QStringLiteral("Fluency"), measured ? percentText(p.avgFluency) : kNotMeasured,
                 "graphic_eq", 1),
            stat(QStringLiteral("Sentences"), QString::number(p.totalAttempts), "record_voice_over",
                 2, disputed)};
}

QStringList ProgressScreen::historyChips() const {
    QStringList chips;
    for (const LevelCheckEntry& e : m_history)
        chips.append(whole(e.score) + QLatin1Char('%'));
    return chips;
}

QVariantList ProgressScreen::comebacksForView() const {
    QVariantList out;
    for (const QJsonObject& c : m_comebacks.mid(0, 3))
        out.append(QVariantMap{
            {QStringLiteral("sentence"), c.value(QStringLiteral("sentence")).toString()},
            {QStringLiteral("then"),
             QStringLiteral("Then: \"%1\" — %2%")
                 .arg(c.value(QStringLiteral("firstSpoken")).toString(),
                      whole(c.value(QStringLiteral("firstScore")).toDouble()))},
            {QStringLiteral("now"),
             QStringLiteral("Now: %1% ✓")
                 .arg(whole(c.value(QStringLiteral("bestScore")).toDouble()))}});
    return out;
}

QVariantList ProgressScreen::perTopicForView() const {
    QVariantList out;
    if (!m_progress)
        return out;
    for (const ProgressSummary::TopicAverage& t : m_progress->perTopic)
        out.append(QVariantMap{{QStringLiteral("title"), topicTitle(t.topicId)},
                               {QStringLiteral("fraction"), std::clamp(t.avgScore / 100, 0.0, 1.0)},
                               {QStringLiteral("value"), percentText(t.avgScore)}});
    return out;
}

QVariantList ProgressScreen::recentForView() const {
    QVariantList out;
    if (!m_progress)
        return out;
    static const QColor green(0x69, 0xF0, 0xAE);
    static const QColor amber(0xFF, 0xD7, 0x40);
    for (const ProgressSummary::Recent& r : m_progress->recent)
        out.append(QVariantMap{{QStringLiteral("sentence"), r.targetSentence},
                               {QStringLiteral("score"), whole(r.score) + QLatin1Char('%')},
                               {QStringLiteral("color"), r.score >= 85 ? green : amber},
                               {QStringLiteral("good"), r.score >= 85},
                               {QStringLiteral("feedback"), r.feedback}});
    return out;
}

namespace {
charts::Colors themeColors() {
    return charts::Colors::forTheme(AppColors::instance()->isDark());
}
} // namespace

QVariantList ProgressScreen::accuracyBars() const {
    return m_progress ? charts::toVariant(charts::accuracyBars(m_progress->daily, themeColors()))
                      : QVariantList();
}

QVariantList ProgressScreen::speedBars() const {
    return m_progress ? charts::toVariant(charts::speedBars(m_progress->daily, themeColors()))
                      : QVariantList();
}

QVariantList ProgressScreen::heatCells() const {
    return m_progress ? charts::toVariant(charts::heatCells(m_progress->daily, themeColors()))
                      : QVariantList();
}

int ProgressScreen::heatColumns() const {
    return m_progress ? charts::heatColumns(int(m_progress->daily.size())) : 0;
}

QStringList ProgressScreen::heatRowLabels() const {
    return m_progress ? charts::heatRowLabels(m_progress->daily) : QStringList();
}

QVariantList ProgressScreen::heatMonthLabels() const {
    return m_progress ? charts::toVariant(charts::heatMonthLabels(m_progress->daily))
                      : QVariantList();
}

QVariantList ProgressScreen::heatScale() const {
    QVariantList out;
    for (const QColor& c : charts::heatScale(themeColors()))
        out.append(c);
    return out;
}

QVariantList ProgressScreen::accuracyLegend() const {
    return charts::toVariant(charts::accuracyLegend(themeColors()));
}

QVariantList ProgressScreen::speedLegend() const {
    return charts::toVariant(charts::speedLegend(themeColors()));
}

double ProgressScreen::heatCellSize(double width) const {
    return charts::heatCellSize(width, heatColumns());
}

double ProgressScreen::heatColumnX(int column, double width) const {
    return charts::heatColumnX(column, heatColumns(), width);
}

ProgressScreen::InsightsPhase ProgressScreen::insightsPhase() const {
    if (!m_insights)
        return NoInsights;
    return m_insights->ready ? InsightsReady : InsightsNotReady;
}

QVariantList ProgressScreen::weaknesses() const {
    QVariantList out;
    if (!m_insights)
        return out;
    for (const Weakness& w : m_insights->weaknesses)
        out.append(
            QVariantMap{{QStringLiteral("title"), w.title}, {QStringLiteral("detail"), w.detail}});
    return out;
}

QVariantMap ProgressScreen::certificateInputs() const {
    if (!m_progress)
        return {};
    QVariantMap inputs{{QStringLiteral("userName"), m_progress->userName},
                       {QStringLiteral("level"), m_progress->level},
                       {QStringLiteral("totalAttempts"), m_progress->totalAttempts},
                       {QStringLiteral("streakDays"), m_progress->streakDays},
                       {QStringLiteral("avgScore"), m_progress->avgScore}};
    if (!m_history.isEmpty())
        inputs.insert(QStringLiteral("benchmark"), m_history.last().score);
    return inputs;
}

QCoro::Task<> ProgressScreen::_load() {
    QPointer<ProgressScreen> self(this);
    const QString userId = m_userId;
    try {
        // All four at once; each task starts when it is created.
        auto progress = Api::progress(userId);
        auto topics = Api::topics();
        auto levelCheck = Api::levelCheck(userId);
        auto comebacks = Api::comebacks(userId);
        const QJsonObject progressObject = co_await std::move(progress);
        QList<Topic> allTopics = co_await std::move(topics);
        LevelCheck check = co_await std::move(levelCheck);
        QList<QJsonObject> comebackList = co_await std::move(comebacks);
        ProgressSummary summary = ProgressSummary::read(progressObject);
        for (const QJsonObject& c : comebackList)
            checkComeback(c);
        if (!self)
            co_return;
        m_progress = std::move(summary);
        m_topics = std::move(allTopics);
        m_history = std::move(check.history);
        m_comebacks = std::move(comebackList);
        m_error.reset();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(loadError);
    }
    emit changed();
    emit chartsChanged();
}

QCoro::Task<> ProgressScreen::_analyze() {
    if (m_analyzing)
        co_return;
    QPointer<ProgressScreen> self(this);
    m_analyzing = true;
    emit analysisChanged();
    try {
        auto call = Api::insights(m_userId);
        Insights insights = co_await std::move(call);
        if (!self)
            co_return;
        m_insights = std::move(insights);
        m_analyzing = false;
        emit analysisChanged();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_analyzing = false;
        emit analysisChanged();
        showNotice(QString::fromUtf8(analysisError));
    }
}

QCoro::Task<> ProgressScreen::_practiceWeakSpots() {
    if (!m_insights || m_insights->drillFocus.isEmpty())
        co_return;
    QPointer<ProgressScreen> self(this);
    const QString userId = m_userId;
    const QString focus = m_insights->drillFocus;
    // The task first, then the await: GCC 12 destroys a temporary argument
    // of an awaited call twice.
    auto playing = m_drills->play([userId, focus] { return Api::drill(userId, focus); }, m_userId,
                                  navigator(), QStringLiteral("Targeted Drill"));
    const bool played = co_await std::move(playing);
    if (self && played)
        co_await _load();
}

QCoro::Task<> ProgressScreen::_writeReport() {
    // A written report stays for the life of the pane.
    if (m_writingReport || m_report)
        co_return;
    QPointer<ProgressScreen> self(this);
    m_writingReport = true;
    emit reportChanged();
    std::optional<QString> text;
    try {
        auto call = Api::weeklyReport(m_userId);
        const WeeklyReport report = co_await std::move(call);
        text = report.report;
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    m_report = text;
    m_writingReport = false;
    emit reportChanged();
}

QCoro::Task<> ProgressScreen::_openCertificate() {
    Navigator* nav = navigator();
    if (!nav || !m_progress)
        co_return;
    QVariantMap properties = certificateInputs();
    properties.insert(QStringLiteral("navigator"), QVariant::fromValue(nav));
    // The certificate changes nothing here: no reload after it.
    auto opened = nav->push(QStringLiteral("CertificateScreen"), properties);
    co_await std::move(opened);
}

QCoro::Task<> ProgressScreen::_openLevelCheck() {
    QPointer<ProgressScreen> self(this);
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    const QVariantMap properties{{QStringLiteral("userId"), m_userId},
                                 {QStringLiteral("navigator"), QVariant::fromValue(nav)}};
    auto opened = nav->push(QStringLiteral("LevelCheckScreen"), properties);
    co_await std::move(opened);
    if (self)
        co_await _load();
}

QVariantMap ProgressScreen::risingQuestions() const {
    if (!m_progress || !m_progress->risingQuestions)
        return {{QStringLiteral("shown"), false}};
    const auto& r = *m_progress->risingQuestions;
    auto week = [](const ProgressSummary::RisingWeek& w) {
        return QVariantMap{
            {QStringLiteral("fraction"), w.asked > 0 ? double(w.rose) / double(w.asked) : 0.0},
            {QStringLiteral("label"), w.asked > 0
                                          ? QStringLiteral("%1 of %2").arg(w.rose).arg(w.asked)
                                          : QStringLiteral("none asked")}};
    };
    auto spoken = [](const ProgressSummary::RisingWeek& w) {
        return w.asked > 0 ? QStringLiteral("%1 of %2 rose").arg(w.rose).arg(w.asked)
                           : QStringLiteral("no questions said");
    };
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("empty"), r.thisWeek.asked == 0 && r.lastWeek.asked == 0},
            {QStringLiteral("thisWeek"), week(r.thisWeek)},
            {QStringLiteral("lastWeek"), week(r.lastWeek)},
            {QStringLiteral("summary"),
             QStringLiteral("Questions said with a rising voice: this week %1; last week %2.")
                 .arg(spoken(r.thisWeek), spoken(r.lastWeek))}};
}
