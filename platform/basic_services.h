#pragma once

#include "clipboard.h"
#include "clock.h"
#include "frame_extractor.h"
#include "media_picker.h"
#include "random_source.h"
#include "share_sheet.h"
#include "temp_files.h"

// Temporary files in the system temp directory, created with owner-only access.
class SystemTempFiles : public TempFiles {
public:
    QString directory() const override;
    QString createPrivateFile(const QString& name) override;
};

class QtClipboard : public Clipboard {
public:
    void setText(const QString& text) override;
    QString text() const override;
};

class SystemRandom : public RandomSource {
public:
    int nextInt(int bound) override;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override;
    QByteArray timeZoneId() const override;
};

// Services this build does not offer yet. Each says so; none pretends.
class UnavailableShareSheet : public ShareSheet {
public:
    QCoro::Task<> shareFile(QString path, QString text) override;
};
