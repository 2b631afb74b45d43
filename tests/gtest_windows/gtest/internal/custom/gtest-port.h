// SPDX-License-Identifier: MIT
// GoogleTest's hook for what a port provides itself, used by the MinGW-w64 builds in place
// of GoogleTest's own empty one. This compiler's threads (the win32 model) have no
// std::mutex, with which GoogleTest's Notification waits; this one spins instead. Only
// GoogleTest's own thread tests wait on a Notification, and our tests start no threads.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
