#pragma once

#include <QObject>
#include <QQmlEngine>
#include <optional>

// The root object: what start-up read, and the first screen chosen from it.
class VelorinApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built once by the entry routine")
    Q_PROPERTY(QString userId READ userIdText CONSTANT)
    Q_PROPERTY(QString userName READ userName CONSTANT)
    Q_PROPERTY(QString firstScreen READ firstScreen CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    VelorinApp(std::optional<QString> userId, QString userName, QObject* parent = nullptr);

    // Onboarding unless both a learner id and a token are known.
    static QString chooseFirstScreen(const std::optional<QString>& userId,
                                     const std::optional<QString>& token);

    const std::optional<QString>& userId() const { return m_userId; }
    QString userIdText() const { return m_userId.value_or(QString()); }
    QString userName() const { return m_userName; }
    QString firstScreen() const;
    QString title() const { return QStringLiteral("Velorin"); }
    // The properties the first screen is opened with.
    Q_INVOKABLE QVariantMap firstScreenProperties() const;

private:
    const std::optional<QString> m_userId;
    const QString m_userName;
};
