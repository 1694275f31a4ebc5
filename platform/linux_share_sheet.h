#pragma once

#include "share_sheet.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QQmlEngine;

// What the buttons of our own share sheet do, apart from its window so that
// they can be driven without one.
class ShareSheetActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    using Opener = std::function<bool(const QUrl&)>;

    // `open` hands a file to the desktop's default handler.
    ShareSheetActions(QString path, QString text, Opener open, QObject* parent = nullptr);

    QString text() const { return m_text; }
    QString fileName() const;
    // What the last action did, for the sheet to say.
    QString status() const { return m_status; }

    // The picture and the text on the clipboard, for pasting into a chat.
    Q_INVOKABLE bool copyImage();
    // A copy of the picture at `target` (replacing what is there: the file
    // dialog has asked).
    Q_INVOKABLE bool saveAs(const QUrl& target);
    // The picture in the default image program; the text goes to the clipboard.
    Q_INVOKABLE bool openWith();

signals:
    void statusChanged();

private:
    void say(const QString& status);

    QString m_path;
    QString m_text;
    Opener m_open;
    QString m_status;
};

// The desktop has no system share sheet: a small window of our own offers
// the ways a picture usually leaves the app. Completes when it is closed.
class LinuxShareSheet : public ShareSheet {
public:
    LinuxShareSheet();
    ~LinuxShareSheet() override;
    bool showInFolder(const QString& path) override;
    QCoro::Task<> shareFile(QString path, QString text) override;

private:
    std::unique_ptr<QQmlEngine> m_engine;
};
