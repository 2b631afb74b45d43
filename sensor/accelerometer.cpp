// SPDX-License-Identifier: MIT
#include "sensor/accelerometer.hpp"

#include "platform/error_output.hpp"
#include "platform/signal_safe.hpp"

Accelerometer::Accelerometer() {
    if (isBound()) takeZeroReference();
}

void Accelerometer::takeZeroReference() {
    std::int32_t fresh = 0;
    zeroReferenceCalls = 1;
    if (!sensorLibrary.call(sensorRecord, fresh)) {
        tellFault(1);
        return;
    }
    if (fresh == 0) return;
    firstOffset = -static_cast<std::int32_t>(sensorRecord.firstRaw());
    secondOffset = -static_cast<std::int32_t>(sensorRecord.secondRaw());
    zeroReferenceCalls = 2;
    if (!Read()) tellFault(2);
}

void Accelerometer::faultInSample(std::int32_t sample) {
    tellFault(zeroReferenceCalls + static_cast<std::uint32_t>(sample) + 1);
}

void Accelerometer::tellFault(std::uint32_t callNumber) {
    if (faultTold) return;
    faultTold = true;
    platform::Message message;
    message << platform::messagePrefix() << sensor::libraryName << " "
            << guard::describe(sensorLibrary.lastFaultRaised()) << " in call ";
    message.decimal(callNumber)
        << ", the first call of the run that did not come back; its line, and that of any "
           "later such call, repeats the last values read";
    message.say();
}
