#include "speaking_style.h"
#include "session_topics.h"

#include <array>

using namespace Qt::StringLiterals;

const QList<SpeakingStyle>& SpeakingStyle::all() {
    static const QList<SpeakingStyle> styles{
        {u"friendly"_s, u"\U0001F60A"_s, u"Friendly"_s, u"Chatting with friends and family"_s},
        {u"business"_s, u"\U0001F4BC"_s, u"Business"_s, u"Meetings, colleagues, clients"_s},
        {u"casual"_s, u"\U0001F6CB\uFE0F"_s, u"Casual"_s, u"Relaxed everyday talk"_s},
        {u"travel"_s, u"\u2708\uFE0F"_s, u"Travel"_s, u"Airports, hotels, directions"_s},
        {u"formal"_s, u"\U0001F393"_s, u"Formal"_s, u"Presentations and interviews"_s},
    };
    return styles;
}

const SpeakingStyle& SpeakingStyle::defaultStyle() {
    return all().first();
}

const SpeakingStyle& SpeakingStyle::fromKey(const QString& key) {
    for (const SpeakingStyle& style : all())
        if (style.key == key)
            return style;
    return defaultStyle();
}

QString TopicIcons::forTopic(int topicId) {
    static constexpr std::array<const char16_t*, 10> ordinary{
        u"chat",           u"restaurant", u"flight", u"work",  u"shopping_cart",
        u"local_hospital", u"home",       u"school", u"movie", u"sports_soccer",
    };
    if (topicId >= 1 && topicId <= 10)
        return QString::fromUtf16(ordinary[size_t(topicId - 1)]);
    if (const SessionTopics::Session* s = SessionTopics::find(topicId))
        return QString::fromUtf16(s->icon);
    return QString::fromUtf16(generic);
}

QString TopicIcons::tag(int topicId) {
    return QStringLiteral("topic-icon-%1").arg(topicId);
}

QString StyleIcons::forKey(const QString& key) {
    if (key == QLatin1String("business"))
        return QStringLiteral("business_center");
    if (key == QLatin1String("casual"))
        return QStringLiteral("weekend");
    if (key == QLatin1String("travel"))
        return QStringLiteral("luggage");
    if (key == QLatin1String("formal"))
        return QStringLiteral("school");
    return QStringLiteral("sentiment_satisfied");
}

QVariantList SpeakingStyles::all() const {
    QVariantList out;
    for (const SpeakingStyle& style : SpeakingStyle::all())
        out.append(QVariant::fromValue(style));
    return out;
}
