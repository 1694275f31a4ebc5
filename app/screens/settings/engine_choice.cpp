#include "engine_choice.h"
#include "local_ai.h"
#include "navigator.h"
#include "service_unavailable.h"
#include "services.h"

#include <QPointer>
#include <functional>

QCoro::Task<> EngineChoice::load() {
    QPointer<EngineChoice> self(this);
    m_engine = Services::settings()
                   .getString(QStringLiteral("aiEngine"))
                   .value_or(QStringLiteral("server"));
    emit changed();
    const bool installed = co_await LocalAi::isInstalled();
    if (!self)
        co_return;
    m_installed = installed;
    emit changed();
}

void EngineChoice::choose(const QString& engine) {
    if (engine == QLatin1String("device") && !m_installed) {
        showNotice(QStringLiteral("Download the on-device model first."));
        emit changed(); // the segment goes back to what is in force
        return;
    }
    [](QPointer<EngineChoice> self, QString engine) -> QCoro::Task<> {
        co_await LocalAi::setEngine(engine);
        if (!self)
            co_return;
        self->m_engine = engine;
        emit self->changed();
    }(this, engine);
}

QCoro::Task<> EngineChoice::download() {
    if (m_download)
        co_return;
    QPointer<EngineChoice> self(this);
    m_download = 0;
    emit changed();
    QString failure;
    int failureMs = NoticeArea::defaultMs;
    try {
        std::function<void(double)> progress = [self](double percent) {
            if (!self || !self->m_download)
                return;
            self->m_download = percent;
            emit self->changed();
        };
        auto downloading = LocalAi::download(std::move(progress));
        co_await std::move(downloading);
    } catch (const ServiceUnavailable& e) {
        // No local engine at all: the runtime says what is missing.
        failure = e.message();
        failureMs = 6000;
    } catch (const std::exception&) {
        failure = QStringLiteral("Download failed — check your connection.");
    }
    if (!self)
        co_return;
    m_download.reset();
    if (failure.isEmpty())
        m_installed = true;
    emit changed();
    if (failure.isEmpty())
        showNotice(QStringLiteral("On-device model ready — switch the engine to use it."));
    else
        showNotice(failure, failureMs);
}
