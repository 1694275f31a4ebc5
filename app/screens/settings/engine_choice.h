#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The AI engine card's work: where the coach thinks (the server or this
// device) and the on-device model's download.
class EngineChoice : public QObject {
    Q_OBJECT

public:
    explicit EngineChoice(QObject* parent = nullptr) : QObject(parent) {}

    QString engine() const { return m_engine; }
    bool modelInstalled() const { return m_installed; }
    bool downloading() const { return m_download.has_value(); }
    double downloadPercent() const { return m_download.value_or(0); }

    // Reads the engine in force, then whether the model is here.
    QCoro::Task<> load();
    // "device" only once the model is here.
    void choose(const QString& engine);
    QCoro::Task<> download();

signals:
    void changed();

private:
    QString m_engine = QStringLiteral("server");
    bool m_installed = false;
    std::optional<double> m_download;
};
