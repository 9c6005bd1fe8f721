/*
 * Runs a hidden message window on a thread of its own. Start launches the thread and blocks until
 * Body reports, through result_ and the started_ event, how creating and registering the window
 * went, or until kWindowStartWait passes. Body registers the class, creates the window, runs the
 * caller's registerEvents on it, then dispatches messages until the loop ends and unregisters the
 * class. Stop waits for that report, marks the thread as ending, posts WM_DESTROY and joins. A
 * thread_local pointer lets code on the window thread ask whether it is one and whether its Stop
 * has begun.
 */
#include "prismol/devices/window_thread.hpp"

#include "platform/error.hpp"
#include "prismol/log/log_text.hpp"

namespace prismol {

namespace {
// The window thread that runs on this thread, if any.
thread_local const WindowThread* thisWindowThread = nullptr;
}  // namespace

WindowThread::~WindowThread() { Stop(); }

bool WindowThread::OnThisThread() noexcept { return thisWindowThread != nullptr; }

// Reads ending_ of the calling thread's own object, so a handler on the window thread can tell
// that its stopper is waiting for it.
bool WindowThread::ThisThreadEnding() noexcept {
  return thisWindowThread != nullptr && thisWindowThread->ending_.load();
}

void WindowThread::Report(WindowStart result) noexcept {
  // The result is stored before the event is set, so Start, reading it after Wait returns, sees
  // this value.
  result_.store(static_cast<int>(result));
  started_.Set();
}

WindowStart WindowThread::Start(platform::WindowProcedure procedure,
                                std::function<bool(platform::WindowId)> registerEvents) {
  // A thread that is still joinable was never stopped; a second start is refused instead of
  // replacing it.
  if (thread_.Joinable()) return WindowStart::kThreadFailed;
  started_.Reset();
  // Preset, so a wait that times out returns kTimedOut; a report in time overwrites it.
  result_.store(static_cast<int>(WindowStart::kTimedOut));
  ending_.store(false);
  platform::ThreadOptions options;
  options.name = threadName_;
  // For example, 1,000,000 bytes normally and 8,000,000 bytes under a sanitizer.
  options.stackSize = kWindowThreadStack * kSanitizerStackFactor;
  const bool started = thread_.Start(std::move(options),
                                     [this, procedure, registerEvents = std::move(registerEvents)] {
                                       Body(procedure, registerEvents);
                                     });
  if (!started) return WindowStart::kThreadFailed;
  // The thread keeps running after a time-out; Stop later waits for its late report.
  if (!started_.Wait(kWindowStartWait.Ms())) return WindowStart::kTimedOut;
  return static_cast<WindowStart>(result_.load());
}

void WindowThread::Body(platform::WindowProcedure procedure,
                        const std::function<bool(platform::WindowId)>& registerEvents) {
  // Set before any message is dispatched, so handlers on this thread see OnThisThread as true.
  thisWindowThread = this;
  const char* thread = threadName_.c_str();
  PRISMOL_LOG(log_, LogLevel::kDebug, "%s -- Fenster erzeugen", thread);
  if (!platform::RegisterWindowClass(className_, procedure)) {
    PRISMOL_LOG(log_, LogLevel::kWarn, "%s -- RegisterClass fehlgeschlagen: %d", thread,
                static_cast<int>(platform::LastError()));
    Report(WindowStart::kClassFailed);
    return;
  }
  const platform::WindowId window = platform::CreateMessageWindow(className_);
  if (window == platform::kNoWindow) {
    PRISMOL_LOG(log_, LogLevel::kWarn, "%s -- CreateWindowEx fehlgeschlagen: %d", thread,
                static_cast<int>(platform::LastError()));
    // The class is dropped here too, so that a later start can register it again.
    platform::UnregisterWindowClass(className_);
    Report(WindowStart::kWindowFailed);
    return;
  }
  // Stored before Report, so Stop, which waits for the report, finds the window to post to.
  window_.store(window);
  const bool registered = registerEvents(window);
  // Even when registration fails, the window exists and its loop runs, so Stop can still end it.
  Report(registered ? WindowStart::kReady : WindowStart::kNotRegistered);
  PRISMOL_LOG(log_, LogLevel::kDebug, "%s -- MessageLoop starten", thread);
  platform::RunMessageLoop();
  PRISMOL_LOG(log_, LogLevel::kDebug, "%s -- MessageLoop beendet", thread);
  // The window ends with its thread (and with it its notifications); the
  // class goes too, so that a later start can register it again.
  window_.store(platform::kNoWindow);
  platform::UnregisterWindowClass(className_);
}

void WindowThread::Stop() noexcept {
  if (!thread_.Joinable()) return;
  // A start that timed out reports later; only then is there a window.
  started_.Wait(platform::kInfinite);
  // Set before WM_DESTROY is posted, so that its handler already sees ThisThreadEnding as true.
  ending_.store(true);
  const platform::WindowId window = window_.load();
  // With no window, Body has already returned and the join ends at once.
  if (window != platform::kNoWindow) platform::PostMessage(window, platform::WM_DESTROY, 0, 0);
  thread_.Join();
}

}  // namespace prismol
