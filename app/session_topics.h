#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The sessions the app opens from its own activities rather than from a
// topic. Attempts made in them are stored under these ids, which the server
// reserves for them; the progress pane names them and the practice page
// shows their icon from this one table. An id stays with its session for
// good: attempts stored under it are read with it.
namespace SessionTopics {

struct Session {
    qint64 id;
    const char16_t* title;
    const char16_t* icon; // Material Icons ligature, as the activity's card on Home
};

inline constexpr Session smartReview{90, u"Smart Review", u"replay"};
inline constexpr Session weakSpotDrill{91, u"Weak-spot drill", u"fitness_center"};
inline constexpr Session trapDrill{92, u"Grammar traps drill", u"spellcheck"};
inline constexpr Session wordBankDrill{93, u"Word bank drill", u"bookmarks"};
inline constexpr Session melodyDrill{94, u"Question or statement?", u"graphic_eq"};

inline constexpr std::array<Session, 5> all{smartReview, weakSpotDrill, trapDrill, wordBankDrill,
                                            melodyDrill};

// The first id the server keeps for sessions: no topic has one this high.
inline constexpr qint64 firstId = smartReview.id;

inline const Session* find(qint64 id) {
    for (const Session& s : all)
        if (s.id == id)
            return &s;
    return nullptr;
}

inline QString title(const Session& s) {
    return QString::fromUtf16(s.title);
}

} // namespace SessionTopics
