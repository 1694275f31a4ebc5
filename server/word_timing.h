#pragma once

#include <QString>

#include <vector>

namespace velorin::server {

// Where one sound of an aligned word lies in the recording.
struct TimedPhone {
    QString phone; // as the dictionary writes it: "AH"
    int startMs = 0;
    int endMs = 0;
};

// Where one word of a sentence lies in the recording, sound by sound.
struct TimedWord {
    int index = 0; // position in the sentence split on white space
    QString word;
    int startMs = 0;
    int endMs = 0;
    std::vector<TimedPhone> phones;
};

} // namespace velorin::server
