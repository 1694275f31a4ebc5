#pragma once

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

// A way of speaking a practice session is generated for. `key` is what the
// server and the on-device coach receive.
struct SpeakingStyle {
    Q_GADGET
    QML_VALUE_TYPE(speakingStyle)
    Q_PROPERTY(QString key MEMBER key CONSTANT)
    Q_PROPERTY(QString emoji MEMBER emoji CONSTANT)
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)

public:
    QString key;
    QString emoji;
    QString label;
    QString description;

    // The five styles in the order the style sheet offers them.
    static const QList<SpeakingStyle>& all();
    // "friendly", used wherever no style was chosen.
    static const SpeakingStyle& defaultStyle();
    // The style with that key; the default for an empty or unknown key.
    static const SpeakingStyle& fromKey(const QString& key);

    bool operator==(const SpeakingStyle&) const = default;
};

// Icons (Material Icons ligature names) that stand for topics and for the
// activities that open practice sessions with reserved topic ids.
namespace TopicIcons {
inline constexpr char16_t generic[] = u"topic";

// 1..10 each have their own icon; the app's own sessions theirs
// (session_topics.h); anything else the generic one.
QString forTopic(int topicId);
// The shared-element tag of a topic's icon disc, equal on the dashboard's
// card and the practice screen's header so the icon flies between them.
QString tag(int topicId);
} // namespace TopicIcons

// The icon of a style on the practice page's header chip: one per style
// with a setting of its own, one shared by "friendly" and any other key.
namespace StyleIcons {
QString forKey(const QString& key);
} // namespace StyleIcons

// The two tables for the views.
class SpeakingStyles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ all CONSTANT)
    Q_PROPERTY(SpeakingStyle defaultStyle READ defaultStyle CONSTANT)

public:
    using QObject::QObject;

    QVariantList all() const;
    SpeakingStyle defaultStyle() const { return SpeakingStyle::defaultStyle(); }
    Q_INVOKABLE SpeakingStyle fromKey(const QString& key) const {
        return SpeakingStyle::fromKey(key);
    }
    Q_INVOKABLE QString topicIcon(int topicId) const { return TopicIcons::forTopic(topicId); }
    Q_INVOKABLE QString topicIconTag(int topicId) const { return TopicIcons::tag(topicId); }
    Q_INVOKABLE QString styleIcon(const QString& key) const { return StyleIcons::forKey(key); }
};
