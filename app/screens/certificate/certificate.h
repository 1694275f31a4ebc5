#pragma once

#include <QCoroTask>
#include <QDate>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariant>
#include <QVariantList>
#include <optional>

class Navigator;

// State of the shareable certificate: the card's lines from the numbers the
// progress screen hands over, and "Share", which captures the card as drawn
// and gives the PNG to the share sheet.
class CertificateScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CertificateState)
    Q_PROPERTY(QString userName MEMBER m_userName NOTIFY inputsChanged)
    Q_PROPERTY(QString level MEMBER m_level NOTIFY inputsChanged)
    Q_PROPERTY(int totalAttempts MEMBER m_totalAttempts NOTIFY inputsChanged)
    Q_PROPERTY(int streakDays MEMBER m_streakDays NOTIFY inputsChanged)
    Q_PROPERTY(double avgScore MEMBER m_avgScore NOTIFY inputsChanged)
    // A number, or undefined/null when no level check was taken.
    Q_PROPERTY(QVariant benchmark READ benchmarkValue WRITE setBenchmark NOTIFY inputsChanged)
    // The card as drawn; what "Share" captures.
    Q_PROPERTY(QQuickItem* card MEMBER m_card NOTIFY inputsChanged)
    Q_PROPERTY(QString dateText READ dateText CONSTANT)
    Q_PROPERTY(QString levelText READ levelText NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList statRows READ statRows NOTIFY inputsChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)

public:
    static constexpr auto shareText = "My English speaking progress with Velorin 🎙️";
    static constexpr auto shareError = "Could not share — try again.";
    static constexpr double pixelRatio = 3;
    static constexpr double cornerRadius = 28;

    explicit CertificateScreen(QObject* parent = nullptr);

    std::optional<double> benchmark() const { return m_benchmark; }
    QVariant benchmarkValue() const;
    void setBenchmark(const QVariant& v);

    // 5 March 2025 reads 5.3.2025.
    static QString dateText(const QDate& day);
    QString dateText() const;
    static QString levelText(const QString& level);
    QString levelText() const { return levelText(m_level); }
    // The stat rows' texts in order, with the icon of each.
    static QVariantList statRows(qint64 totalAttempts, double avgScore,
                                 std::optional<double> benchmark, qint64 streakDays);
    QVariantList statRows() const;
    bool sharing() const { return m_sharing; }
    // The file the last share wrote (empty before).
    QString lastFile() const { return m_lastFile; }

    // The grab with what lies outside the card's rounded corners made
    // transparent, whatever the renderer left there.
    static QImage roundedCard(const QImage& grabbed, double radius);

    Q_INVOKABLE void share() { _share(); }
    QCoro::Task<> _share();

signals:
    void inputsChanged();
    void sharingChanged();

private:
    QCoro::Task<QImage> capture();

    QString m_userName;
    QString m_level;
    int m_totalAttempts = 0;
    int m_streakDays = 0;
    double m_avgScore = 0;
    std::optional<double> m_benchmark;
    QPointer<QQuickItem> m_card;
    bool m_sharing = false;
    QString m_lastFile;
};
