// GoogleTest's Notification for the cross build: the compiler's default
// thread model has no std::mutex, so this one is built on a Win32 event.
// Included ahead of every GoogleTest source and test (see tests/CMakeLists.txt).
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify();
    void WaitForNotification();

private:
    void* event_;
};

}  // namespace internal
}  // namespace testing
