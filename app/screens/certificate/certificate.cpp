#include "certificate.h"
#include "app_colors.h"
#include "dates.h"
#include "navigator.h"
#include "services.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QQuickItemGrabResult>
#include <stdexcept>

CertificateScreen::CertificateScreen(QObject* parent) : QObject(parent) {}

QVariant CertificateScreen::benchmarkValue() const {
    return m_benchmark ? QVariant(*m_benchmark) : QVariant();
}

void CertificateScreen::setBenchmark(const QVariant& v) {
    bool ok = false;
    const double score = v.toDouble(&ok);
    m_benchmark = v.isValid() && !v.isNull() && ok ? std::optional<double>(score) : std::nullopt;
    emit inputsChanged();
}

QString CertificateScreen::dateText(const QDate& day) {
    return dates::full(day);
}

QString CertificateScreen::dateText() const {
    return dateText(Services::clock().now().date());
}

QString CertificateScreen::levelText(const QString& level) {
    // An empty level is never sent; it reads as a plain "English speaker".
    const QString shown = level.isEmpty() ? QString() : level.left(1).toUpper() + level.mid(1);
    return (shown + QStringLiteral(" English speaker")).trimmed();
}

QVariantList CertificateScreen::statRows(qint64 totalAttempts, double avgScore,
                                         std::optional<double> benchmark, qint64 streakDays) {
    auto row = [](const char* icon, const QString& text) {
        return QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("text"), text}};
    };
    QVariantList rows{
        row("record_voice_over", QStringLiteral("%1 sentences spoken aloud").arg(totalAttempts)),
        row("track_changes", QStringLiteral("%1 average accuracy").arg(percentText(avgScore)))};
    if (benchmark)
        rows.append(row("fact_check",
                        QStringLiteral("%1 on the fixed benchmark").arg(percentText(*benchmark))));
    if (streakDays > 0)
        rows.append(
            row("local_fire_department", QStringLiteral("%1-day practice streak").arg(streakDays)));
    return rows;
}

QVariantList CertificateScreen::statRows() const {
    return statRows(m_totalAttempts, m_avgScore, m_benchmark, m_streakDays);
}

QImage CertificateScreen::roundedCard(const QImage& grabbed, double radius) {
    QImage out(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(grabbed.size())), radius, radius);
    painter.setClipPath(card);
    painter.drawImage(0, 0, grabbed);
    painter.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

QCoro::Task<QImage> CertificateScreen::capture() {
    if (!m_card || !m_card->window() || m_card->width() <= 0)
        throw std::runtime_error("the card is not shown");
    const QSize size(qRound(m_card->width() * pixelRatio), qRound(m_card->height() * pixelRatio));
    QSharedPointer<QQuickItemGrabResult> grab = m_card->grabToImage(size);
    if (!grab)
        throw std::runtime_error("the card cannot be captured");
    co_await qCoro(grab.data(), &QQuickItemGrabResult::ready);
    const QImage image = grab->image();
    if (image.isNull())
        throw std::runtime_error("the capture is empty");
    co_return roundedCard(image, cornerRadius * pixelRatio);
}

QCoro::Task<> CertificateScreen::_share() {
    if (m_sharing)
        co_return;
    QPointer<CertificateScreen> self(this);
    m_sharing = true;
    emit sharingChanged();
    bool failed = false;
    try {
        auto captured = capture();
        const QImage image = co_await std::move(captured);
        if (!self)
            co_return;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            throw std::runtime_error("PNG encoding failed");
        const QString name = QStringLiteral("velorin-progress-%1.png")
                                 .arg(Services::clock().now().toMSecsSinceEpoch());
        const QString path = Services::tempFiles().createPrivateFile(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(png) != png.size() || !file.flush())
            throw std::runtime_error("cannot write the image");
        file.close();
        m_lastFile = path;
        auto shared = Services::shareSheet().shareFile(path, QString::fromUtf8(shareText));
        co_await std::move(shared);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        showNotice(QString::fromUtf8(shareError));
    m_sharing = false;
    emit sharingChanged();
}
