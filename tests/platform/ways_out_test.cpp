// SPDX-License-Identifier: MIT
#include "platform/process_end.hpp"
#include "platform/signal_safe.hpp"

#include <gtest/gtest.h>

#include "platform/interrupts.hpp"

namespace {

// A way out waits about two seconds by the clock, however long each brief wait takes: on
// Windows a wait of a millisecond lasts a tick of the system's timer, 15.6 ms unless a
// program asked for finer, so 2,000 of them would take some 31 s.
TEST(Patience, EndsByTheClockHoweverLongEachWaitTakes) {
    const std::uint32_t start = platform::monotonicMilliseconds();
    int waits = 0;
    for (platform::Patience patience(platform::wayOutPatience, [] { platform::pause(16); });
         patience.wait();)
        ++waits;
    const std::uint32_t took = platform::monotonicMilliseconds() - start;
    EXPECT_GE(took, platform::wayOutPatience);
    EXPECT_LT(took, 10000u) << waits << " waits";
}

}  // namespace
