#include "home.h"
#include "api.h"
#include "app_colors.h"
#include "contour_drill.h"
#include "navigator.h"
#include "reminders.h"
#include "services.h"
#include "session_topics.h"
#include "speaking_style.h"

#include <QCoroTask>
#include <QJsonArray>
#include <cmath>

HomeScreen::HomeScreen(QObject* parent) : QObject(parent) {
    // The stored switch and name are read once the pane exists.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_remindersOn =
                Services::settings().getBool(QStringLiteral("remindersOn")).value_or(false);
            if (const auto stored = Services::settings().getString(QStringLiteral("userName")))
                m_userName = *stored;
            emit remindersChanged();
            emit inputsChanged();
        },
        Qt::QueuedConnection);
}

void HomeScreen::setUserId(const QString& id) {
    if (id == m_userId)
        return;
    const bool first = m_userId.isEmpty();
    m_userId = id;
    emit inputsChanged();
    if (first)
        _load();
}

void HomeScreen::setUserName(const QString& name) {
    if (name == m_userName)
        return;
    m_userName = name;
    emit inputsChanged();
}

HomeScreen::Phase HomeScreen::phase() const {
    if (m_error)
        return Error;
    return m_topics ? Content : Loading;
}

QVariantList HomeScreen::topicsForView() const {
    QVariantList out;
    if (!m_topics)
        return out;
    for (const Topic& t : *m_topics)
        out.append(QVariantMap{{QStringLiteral("id"), t.id},
                               {QStringLiteral("title"), t.title},
                               {QStringLiteral("description"), t.description},
                               {QStringLiteral("icon"), TopicIcons::forTopic(int(t.id))},
                               {QStringLiteral("tag"), TopicIcons::tag(int(t.id))}});
    return out;
}

QString HomeScreen::greeting() const {
    const int space = int(m_userName.indexOf(QLatin1Char(' ')));
    const QString first = space < 0 ? m_userName : m_userName.left(space);
    return QStringLiteral("Hello, %1 👋").arg(first);
}

int HomeScreen::progressInt(const char* key, int fallback) const {
    if (!m_progress)
        return fallback;
    const QJsonValue v = m_progress->value(QLatin1String(key));
    return v.isDouble() ? int(std::trunc(v.toDouble())) : fallback;
}

namespace {
QString numberText(const QJsonValue& v) {
    if (!v.isDouble())
        return QStringLiteral("0");
    // As received: 87.5 stays 87.5, 90 stays 90.
    return QString::number(v.toDouble(), 'g', 15);
}
} // namespace

QString HomeScreen::streakValue() const {
    return m_progress ? numberText(m_progress->value(QStringLiteral("streakDays")))
                      : QStringLiteral("0");
}

QString HomeScreen::streakCaption() const {
    const bool today = m_progress && m_progress->value(QStringLiteral("practicedToday")).toBool() &&
                       m_progress->value(QStringLiteral("practicedToday")).isBool();
    return today ? QStringLiteral("day streak") : QStringLiteral("streak — practice today!");
}

QString HomeScreen::accuracyValue() const {
    // The average of no sentence is no measurement: a dash, not 0 %.
    const QJsonValue score =
        m_progress ? m_progress->value(QStringLiteral("avgScore")) : QJsonValue();
    if (progressInt("totalAttempts", 0) <= 0 || !score.isDouble())
        return QStringLiteral("—");
    return percentText(score.toDouble());
}

QString HomeScreen::sentencesValue() const {
    return m_progress ? numberText(m_progress->value(QStringLiteral("totalAttempts")))
                      : QStringLiteral("0");
}

int HomeScreen::goalToday() const {
    return progressInt("todayCount", 0);
}
int HomeScreen::goalTarget() const {
    return progressInt("dailyGoal", 10);
}

double HomeScreen::goalFraction() const {
    const int goal = goalTarget();
    if (goal <= 0)
        return 0;
    return std::clamp(double(goalToday()) / goal, 0.0, 1.0);
}

QString HomeScreen::reviewSubtitle() const {
    const qsizetype n = m_reviewItems.size();
    if (n == 0)
        return QStringLiteral("Nothing due — all caught up!");
    return QStringLiteral("%1 sentence%2 to fix").arg(n).arg(n == 1 ? "" : "s");
}

QString HomeScreen::wordBankSubtitle() const {
    if (m_dueWords != 0)
        return QStringLiteral("%1 due today • %2 saved").arg(m_dueWords).arg(m_savedWords);
    return QStringLiteral("%1 collected • %2 saved").arg(m_collectedWords).arg(m_savedWords);
}

QCoro::Task<> HomeScreen::_load() {
    QPointer<HomeScreen> self(this);
    const QString userId = m_userId;
    try {
        // All four at once; each task starts when it is created.
        auto topics = Api::topics();
        auto progress = Api::progress(userId);
        auto review = Api::review(userId);
        auto bank = Api::wordBank(userId);
        QList<Topic> allTopics = co_await std::move(topics);
        QJsonObject progressObject = co_await std::move(progress);
        QList<ReviewItem> reviewItems = co_await std::move(review);
        WordBank wordBank = co_await std::move(bank);
        if (!self)
            co_return;
        allTopics.removeIf([](const Topic& t) { return t.id >= SessionTopics::firstId; });
        m_topics = allTopics;
        m_progress = progressObject;
        m_reviewItems = reviewItems;
        m_dueWords = wordBank.due.size();
        m_savedWords = wordBank.starred.size();
        m_collectedWords = wordBank.total;
        m_error.reset();
        emit changed();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(loadError);
        emit changed();
    }
}

QCoro::Task<> HomeScreen::_toggleReminders() {
    QPointer<HomeScreen> self(this);
    if (m_remindersOn) {
        co_await Reminders::disable();
        Services::settings().setBool(QStringLiteral("remindersOn"), false);
        if (!self)
            co_return;
        m_remindersOn = false;
        emit remindersChanged();
        co_return;
    }
    const bool on = co_await Reminders::enableDaily();
    if (!self)
        co_return;
    if (on) {
        Services::settings().setBool(QStringLiteral("remindersOn"), true);
        m_remindersOn = true;
        emit remindersChanged();
    } else if (navigatorKey && navigatorKey->notices()) {
        navigatorKey->notices()->show(
            QStringLiteral("Notifications are blocked — allow them in system settings."));
    }
}

QCoro::Task<> HomeScreen::_open(QString page, QVariantMap properties) {
    QPointer<HomeScreen> self(this);
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    if (!nav)
        co_return;
    properties.insert(QStringLiteral("userId"), m_userId);
    properties.insert(QStringLiteral("navigator"), QVariant::fromValue(nav));
    co_await nav->push(page, properties);
    if (self)
        co_await _load();
}

QCoro::Task<> HomeScreen::_startReview() {
    if (m_reviewItems.isEmpty())
        co_return;
    QVariantList items;
    for (const ReviewItem& r : m_reviewItems)
        items.append(QVariantMap{{QStringLiteral("sentence"), r.sentence},
                                 {QStringLiteral("topicId"), r.topicId},
                                 {QStringLiteral("style"), r.style},
                                 {QStringLiteral("grammar"), QString()}});
    const QVariantMap topic{
        {QStringLiteral("id"), SessionTopics::smartReview.id},
        {QStringLiteral("title"), SessionTopics::title(SessionTopics::smartReview)},
        {QStringLiteral("description"), QString()},
        {QStringLiteral("grammarFocus"), QString()}};
    // Built apart from the co_await (GCC 12 destroys braced temporaries there twice).
    const QVariantMap properties{{QStringLiteral("topic"), topic},
                                 {QStringLiteral("style"), QStringLiteral("friendly")},
                                 {QStringLiteral("presetItems"), items}};
    auto opened = _open(QStringLiteral("PracticeScreen"), properties);
    co_await std::move(opened);
}

QCoro::Task<> HomeScreen::_startMelodyDrill() {
    const QList<PracticeItem> items = ContourDrill::items(Services::random(), 3);
    const QVariantMap topic{
        {QStringLiteral("id"), ContourDrill::kTopicId},
        {QStringLiteral("title"), SessionTopics::title(SessionTopics::melodyDrill)},
        {QStringLiteral("description"), QString()},
        {QStringLiteral("grammarFocus"), QString()}};
    const QVariantMap properties{
        {QStringLiteral("topic"), topic},
        {QStringLiteral("style"), QStringLiteral("friendly")},
        {QStringLiteral("presetItems"), PracticeItem::toVariantList(items)}};
    auto opened = _open(QStringLiteral("PracticeScreen"), properties);
    co_await std::move(opened);
}

void HomeScreen::pickStyleAndStart(int topicIndex) {
    if (!m_topics || topicIndex < 0 || topicIndex >= m_topics->size())
        return;
    _pickStyleAndStart(m_topics->at(topicIndex));
}

QCoro::Task<> HomeScreen::_pickStyleAndStart(Topic topic) {
    QPointer<HomeScreen> self(this);
    m_style.reset();
    emit styleSheetRequested(
        QVariantMap{{QStringLiteral("id"), topic.id},
                    {QStringLiteral("title"), topic.title},
                    {QStringLiteral("icon"), TopicIcons::forTopic(int(topic.id))}});
    const QString key = co_await m_style;
    if (!self || key.isEmpty())
        co_return;
    const QVariantMap topicMap{{QStringLiteral("id"), topic.id},
                               {QStringLiteral("title"), topic.title},
                               {QStringLiteral("description"), topic.description},
                               {QStringLiteral("grammarFocus"), topic.grammarFocus}};
    const QVariantMap properties{{QStringLiteral("topic"), topicMap},
                                 {QStringLiteral("style"), key}};
    auto opened = _open(QStringLiteral("PracticeScreen"), properties);
    co_await std::move(opened);
}
