// SPDX-License-Identifier: MIT
#include "sensor/accelerometer.hpp"

Accelerometer::Accelerometer() {
    if (isBound()) takeZeroReference();
}

void Accelerometer::takeZeroReference() {
    std::int32_t fresh = 0;
    if (!sensorLibrary.call(sensorRecord, fresh) || fresh == 0) return;
    firstOffset = -static_cast<std::int32_t>(sensorRecord.firstRaw());
    secondOffset = -static_cast<std::int32_t>(sensorRecord.secondRaw());
    Read();
}
