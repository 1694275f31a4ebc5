#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What this computer keeps of a learner besides the server: the recordings
// of disputed scores (only with the learner's consent) and the settings, and
// the export file that joins them to the server's part.
namespace LearnerData {

// Settings key of the consent; off unless the learner turns it on.
inline constexpr auto keepDisputedKey = "keepDisputedRecordings";

struct DisputedTake {
    qint64 attemptId = 0;
    QString target;
    QString transcript;
    double score = 0;
    // A recording to copy, or none (a typed answer).
    std::optional<QString> recording;
};

// Settings kept per learner: {sentence: score} of the last finished level
// check, compared with the next one.
QString levelCheckScoresKey(const QString& userId);

// Where the kept takes of `userId` live.
QString disputedDirectory(const QString& userId);
// Keeps the take when the learner consented; false when nothing was kept.
bool keepDisputed(const QString& userId, const DisputedTake& take);
// The dispute was taken back: its copy goes.
void dropDisputed(const QString& userId, qint64 attemptId);
// Every local copy of the learner, kept takes and settings of their own
// (the account is gone).
void forget(const QString& userId);

// The device settings that go into an export (never the token).
QStringList exportedSettingKeys();

// Writes the export to `path`: the server's zip with, added to it,
// "app/settings.json" (the device settings and the learner's own) and the
// kept takes under "app/disputed/". Returns an
// error text, empty on success.
QString writeExport(const QString& path, const QByteArray& serverZip, const QString& userId);

} // namespace LearnerData
