#pragma once

// Uniformly random integers.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A value in [0, bound); bound > 0.
    virtual int nextInt(int bound) = 0;
};
