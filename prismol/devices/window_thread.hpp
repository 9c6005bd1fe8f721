// The thread that owns an interface library's hidden message window: it
// registers the window class, creates the window, registers it for device
// notifications and then dispatches its messages until WM_QUIT.  Start
// returns once the window exists and is registered (or creating it failed),
// so nothing is posted to a window that is not there yet.  Stop waits for
// the thread, which may be inside a host's callback then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/timing.hpp"
#include "platform/window.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

// How long the starting thread waits for the window to be created and
// registered.
inline constexpr platform::Timing kWindowStartWait{"prismol", "windowStartWait", 10000};
// Stack of a window thread, bytes.
inline constexpr std::size_t kWindowThreadStack = 1000000;
// The sanitizers keep much of a thread's stack for themselves and make every
// frame larger (the libraries' list rebuilds hold a whole device object on
// the stack): their builds give the window thread this many times more.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kSanitizerStackFactor = 8;
#else
inline constexpr std::size_t kSanitizerStackFactor = 1;
#endif

enum class WindowStart {
  kReady,          // window created and registered for notifications
  kNotRegistered,  // window created, its registration failed
  kClassFailed,    // the window class could not be registered
  kWindowFailed,   // the window could not be created
  kThreadFailed,   // no thread
  kTimedOut,       // no report within kWindowStartWait
};

class WindowThread {
 public:
  // `className` names the class and the window ("USB2Communication"),
  // `threadName` the log texts ("ThreadProcUSB2"); `registerEvents` runs on
  // the window thread with the new window.
  WindowThread(std::string className, std::string threadName, PrivateLogger& log) noexcept
      : className_(std::move(className)), threadName_(std::move(threadName)), log_(log) {}
  ~WindowThread();  // Stop
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  WindowStart Start(platform::WindowProcedure procedure,
                    std::function<bool(platform::WindowId)> registerEvents);
  // Posts WM_DESTROY to the window and waits for the thread to end.  From
  // then on the thread counts as ending (ThisThreadEnding).
  void Stop() noexcept;
  bool Running() const noexcept { return thread_.Joinable(); }
  platform::WindowId Window() const noexcept { return window_.load(); }

  // Whether the calling thread is a window thread whose Stop has begun:
  // whoever stops it waits for it, so it must not wait for anything the
  // stopping thread holds (a host handler's native call on it returns at
  // once).
  static bool ThisThreadEnding() noexcept;
  // Whether the calling thread is a window thread.
  static bool OnThisThread() noexcept;

 private:
  void Body(platform::WindowProcedure procedure,
            const std::function<bool(platform::WindowId)>& registerEvents);
  void Report(WindowStart result) noexcept;

  const std::string className_;
  const std::string threadName_;
  PrivateLogger& log_;
  platform::Thread thread_;
  std::atomic<platform::WindowId> window_{platform::kNoWindow};
  std::atomic<int> result_{static_cast<int>(WindowStart::kTimedOut)};
  std::atomic<bool> ending_{false};
  platform::Event started_{platform::EventReset::kManual};
};

}  // namespace prismol
