#pragma once

#include <QByteArray>
#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // IANA name of the device's time zone; empty when it cannot be determined.
    virtual QByteArray timeZoneId() const = 0;
};
