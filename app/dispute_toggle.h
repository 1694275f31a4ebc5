#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

// "That's not what I said": the stored result on screen can be disputed,
// and the dispute taken back. One request at a time; the notice says what
// became of it. A screen shows a result with show() and asks toggle().
class DisputeToggle : public QObject {
    Q_OBJECT

public:
    static constexpr auto failedNotice = "Could not reach the server — try again.";

    // Tells the server that the stored result `id` is disputed or not.
    using Send = std::function<QCoro::Task<>(qint64 id, bool disputed)>;
    // The notices for a dispute made and taken back.
    struct Notices {
        const char* disputed;
        const char* undisputed;
    };

    DisputeToggle(Send send, Notices notices, QObject* parent = nullptr);

    // The stored result now shown; nothing when what is shown was not
    // stored. Another result than the last starts undisputed.
    void show(std::optional<qint64> id);
    std::optional<qint64> shown() const { return m_id; }
    bool canDispute() const { return m_id.has_value(); }
    bool disputed() const { return m_id && m_disputed; }
    bool disputing() const { return m_disputing; }

    // Disputes the shown result, or takes the dispute back. True when the
    // server agreed; disputed() then tells which it was.
    QCoro::Task<bool> toggle();

signals:
    void changed();

private:
    Send m_send;
    Notices m_notices;
    std::optional<qint64> m_id;
    bool m_disputed = false;
    bool m_disputing = false;
};
