// The process's windows, window classes, message queues and
// device-notification registrations.
//
// One mutex guards the tables; each thread's queue has its own mutex, always
// taken after the tables' (posting holds both briefly, so a post never
// reaches a window that is being dropped).  A thread's queue object lives as
// long as a window or a poster refers to it; the thread's own hold ends at
// thread exit, which also destroys the thread's windows.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/process_state.hpp"
#include "platform/shared/ascii.hpp"
#include "platform/shared/process_global.hpp"

namespace {

using platform::shared::AsciiLower;
using platform::shared::ProcessGlobal;

// The error codes below are only ever set as the thread's last error. Each failing C entry point
// sets one of them and returns 0, null or PLATFORM_NEXT_TIMEOUT.
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInvalidWindowHandle = 1400;
constexpr uint32_t kCannotFindWindowClass = 1407;
constexpr uint32_t kClassAlreadyExists = 1410;
constexpr uint32_t kClassDoesNotExist = 1411;
constexpr uint32_t kNotEnoughQuota = 1816;
constexpr uint32_t kWmDeviceChange = 0x0219;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// Caps each thread's queue. PostLocked refuses a post once 10000 messages are waiting, so a queue
// never holds more than 10000.
constexpr std::size_t kMaxQueued = 10000;

// Created the first time a thread creates a window, posts a quit or reads messages. A quit request
// is kept in quitPending rather than in the deque, so it never counts against kMaxQueued.
struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<platform_message> messages;
  bool quitPending = false;
  int32_t quitCode = 0;
};

// The shared owner keeps the creating thread's queue alive for as long as the window exists, even
// after that thread has exited.
struct WindowRecord {
  platform_window_proc procedure;
  std::shared_ptr<ThreadQueue> owner;
  bool destroying = false;
};

// Ties a window to one device class. DropWindowLocked removes it together with its window.
struct Registration {
  uintptr_t window;
  std::string deviceClass;  // folded to lower case
};

// Classes are keyed by module and lower-cased name, so the same name in two modules names two
// classes. Ids come from pre-incremented counters starting at 1, so 0 never names a window or a
// registration and can serve as the failure result.
struct Tables {
  std::mutex mutex;
  std::map<std::pair<const void*, std::string>, platform_window_proc> classes;
  std::unordered_map<uintptr_t, WindowRecord> windows;
  std::map<uintptr_t, Registration> registrations;
  uintptr_t lastWindow = 0;
  uintptr_t lastRegistration = 0;
};

Tables& TheTables() {
  static ProcessGlobal<Tables> tables;
  return *tables;
}

// Drops a window and everything that refers to it; tables locked.
void DropWindowLocked(Tables& tables, uintptr_t window) {
  // An unknown id is ignored, so dropping a window twice does nothing.
  const auto found = tables.windows.find(window);
  if (found == tables.windows.end()) return;
  // Copied before the erase because erasing the record releases its reference. This copy keeps the
  // queue alive while its mutex is locked below.
  const std::shared_ptr<ThreadQueue> owner = found->second.owner;
  tables.windows.erase(found);
  // erase returns the following iterator, so the loop stays valid while removing every
  // registration of the window.
  for (auto it = tables.registrations.begin(); it != tables.registrations.end();) {
    it = it->second.window == window ? tables.registrations.erase(it) : std::next(it);
  }
  // The queue lock is taken after the tables lock, in the same order as PostLocked. Removing the
  // window's pending messages means a reader never receives a message for a window that is gone.
  std::lock_guard queueLock(owner->mutex);
  std::erase_if(owner->messages,
                [window](const platform_message& m) { return m.window == window; });
}

// The calling thread's queue; at thread exit, the thread's windows go.
class ThreadHold {
 public:
  // A thread that never obtained a queue owns no window, so it skips the table lock entirely.
  ~ThreadHold() {
    if (!queue_) return;
    Tables& tables = TheTables();
    std::lock_guard lock(tables.mutex);
    // Ids are collected first because DropWindowLocked erases from the same map that is being
    // iterated.
    std::vector<uintptr_t> owned;
    for (const auto& [id, record] : tables.windows) {
      if (record.owner == queue_) owned.push_back(id);
    }
    for (uintptr_t id : owned) DropWindowLocked(tables, id);
  }
  // Allocates on first use and may throw; every caller catches the exception and reports
  // kNotEnoughMemory.
  const std::shared_ptr<ThreadQueue>& Queue() {
    if (!queue_) queue_ = std::make_shared<ThreadQueue>();
    return queue_;
  }
  // The queue if the thread has one yet (a thread without owns no window).
  const ThreadQueue* Existing() const { return queue_.get(); }

 private:
  std::shared_ptr<ThreadQueue> queue_;
};

// Destroyed at thread exit, which drops all of that thread's windows.
thread_local ThreadHold threadHold;

// Posts with the tables locked; sets the last error on failure.
bool PostLocked(Tables& tables, uintptr_t window, uint32_t message, uintptr_t wparam,
                intptr_t lparam) {
  // The tables lock is held from this lookup to the push, so the window cannot be dropped in
  // between.
  const auto found = tables.windows.find(window);
  if (found == tables.windows.end()) {
    platform_set_last_error(kInvalidWindowHandle);
    return false;
  }
  ThreadQueue& queue = *found->second.owner;
  {
    std::lock_guard queueLock(queue.mutex);
    if (queue.messages.size() >= kMaxQueued) {
      platform_set_last_error(kNotEnoughQuota);
      return false;
    }
    queue.messages.push_back(platform_message{window, message, wparam, lparam});
  }
  // Notifying after the queue lock is released. Only the owning thread waits on its own queue, so
  // one wake is enough.
  queue.arrived.notify_one();
  return true;
}

// Sets the last error and gives 0, the failure result of the C interface.
int Fail(uint32_t error) {
  platform_set_last_error(error);
  return 0;
}

// Runs body(tables) with the tables locked; a failed allocation gives
// onFailure with last error 8.
template <class Body>
auto WithTables(Body body, decltype(body(std::declval<Tables&>())) onFailure) noexcept {
  try {
    Tables& tables = TheTables();
    std::lock_guard lock(tables.mutex);
    return body(tables);
  } catch (...) {
    platform_set_last_error(kNotEnoughMemory);
    return onFailure;
  }
}

}  // namespace

extern "C" int platform_class_register(const void* module, const char* name, size_t name_length,
                                       platform_window_proc procedure) {
  if (name == nullptr || name_length == 0 || procedure == nullptr) return Fail(kInvalidParameter);
  return WithTables(
      [&](Tables& tables) {
        // try_emplace leaves an existing class untouched. For example, registering "Main" after
        // "main" in the same module fails with kClassAlreadyExists.
        const bool added =
            tables.classes.try_emplace({module, AsciiLower({name, name_length})}, procedure).second;
        return added ? 1 : Fail(kClassAlreadyExists);
      },
      0);
}

extern "C" int platform_class_unregister(const void* module, const char* name, size_t name_length) {
  // A null name is reported as a missing class, not as an invalid parameter.
  if (name == nullptr) return Fail(kClassDoesNotExist);
  return WithTables(
      [&](Tables& tables) {
        return tables.classes.erase({module, AsciiLower({name, name_length})}) != 0
                   ? 1
                   : Fail(kClassDoesNotExist);
      },
      0);
}

extern "C" uintptr_t platform_window_create(const void* module, const char* class_name,
                                            size_t name_length) {
  if (class_name == nullptr) return static_cast<uintptr_t>(Fail(kCannotFindWindowClass));
  std::shared_ptr<ThreadQueue> queue;
  try {
    // The queue is fetched outside the tables lock, and the window is bound to the calling thread,
    // so every post to it goes to that thread.
    queue = threadHold.Queue();
  } catch (...) {
    return static_cast<uintptr_t>(Fail(kNotEnoughMemory));
  }
  return WithTables(
      [&](Tables& tables) -> uintptr_t {
        const auto found = tables.classes.find({module, AsciiLower({class_name, name_length})});
        if (found == tables.classes.end())
          return static_cast<uintptr_t>(Fail(kCannotFindWindowClass));
        const uintptr_t id = ++tables.lastWindow;
        // The procedure is copied into the window, so unregistering the class later leaves
        // existing windows working.
        tables.windows.emplace(id, WindowRecord{found->second, queue});
        return id;
      },
      uintptr_t{0});
}

extern "C" platform_window_proc platform_window_procedure(uintptr_t window) {
  return WithTables(
      [&](Tables& tables) -> platform_window_proc {
        const auto found = tables.windows.find(window);
        // Gives null both for an unknown window and after an allocation failure; only the latter
        // sets the last error.
        return found == tables.windows.end() ? nullptr : found->second.procedure;
      },
      nullptr);
}

extern "C" int platform_window_begin_destroy(uintptr_t window) {
  return WithTables(
      [&](Tables& tables) {
        const auto found = tables.windows.find(window);
        // The destroying flag lets begin succeed once per window. Until end_destroy runs, the
        // window still exists and still accepts posts.
        if (found == tables.windows.end() || found->second.destroying)
          return Fail(kInvalidWindowHandle);
        // A thread without a queue gets null from Existing(), which never equals a window's owner,
        // so it is refused.
        if (found->second.owner.get() != threadHold.Existing()) return Fail(kAccessDenied);
        found->second.destroying = true;
        return 1;
      },
      0);
}

extern "C" void platform_window_end_destroy(uintptr_t window) {
  WithTables(
      [&](Tables& tables) {
        // Runs whether or not begin_destroy succeeded, and on any thread.
        DropWindowLocked(tables, window);
        return 0;
      },
      0);
}

extern "C" int platform_window_exists(uintptr_t window) {
  // A window marked as destroying still counts as existing.
  return WithTables([&](Tables& tables) { return tables.windows.count(window) != 0 ? 1 : 0; }, 0);
}

extern "C" int platform_window_post(uintptr_t window, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  return WithTables(
      [&](Tables& tables) { return PostLocked(tables, window, message, wparam, lparam) ? 1 : 0; },
      0);
}

extern "C" void platform_post_quit(int32_t exit_code) {
  try {
    ThreadQueue& queue = *threadHold.Queue();
    {
      std::lock_guard lock(queue.mutex);
      // Repeated calls overwrite the code but leave a single pending quit.
      queue.quitPending = true;
      queue.quitCode = exit_code;
    }
    queue.arrived.notify_one();
  } catch (...) {
    platform_set_last_error(kNotEnoughMemory);
  }
}

extern "C" int platform_next_message(platform_message* out, uint32_t timeout_ms) {
  // Returns a time-out without setting the last error.
  if (out == nullptr) return PLATFORM_NEXT_TIMEOUT;
  try {
    ThreadQueue& queue = *threadHold.Queue();
    std::unique_lock lock(queue.mutex);
    // The predicate makes a spurious wake wait again, and also catches a post that arrived before
    // the wait started.
    const auto ready = [&queue] { return !queue.messages.empty() || queue.quitPending; };
    // With a finite limit, wait_for polls once when the limit is 0.
    if (timeout_ms == kNoLimit) {
      queue.arrived.wait(lock, ready);
    } else if (!queue.arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
      return PLATFORM_NEXT_TIMEOUT;
    }
    // Queued messages come before a pending quit. A posted kWmQuit message is also reported as a
    // quit.
    if (!queue.messages.empty()) {
      *out = queue.messages.front();
      queue.messages.pop_front();
      return out->message == kWmQuit ? PLATFORM_NEXT_QUIT : PLATFORM_NEXT_MESSAGE;
    }
    // Clearing the flag means one platform_post_quit yields exactly one quit.
    queue.quitPending = false;
    *out = platform_message{0, kWmQuit,
                            static_cast<uintptr_t>(static_cast<intptr_t>(queue.quitCode)), 0};
    return PLATFORM_NEXT_QUIT;
  } catch (...) {
    platform_set_last_error(kNotEnoughMemory);
    return PLATFORM_NEXT_TIMEOUT;
  }
}

extern "C" uintptr_t platform_notification_register(uintptr_t window, const char* device_class,
                                                    size_t class_length) {
  if (device_class == nullptr || class_length == 0)
    return static_cast<uintptr_t>(Fail(kInvalidParameter));
  return WithTables(
      [&](Tables& tables) -> uintptr_t {
        // Only the window's existence is checked, so a window being destroyed may still register.
        if (tables.windows.count(window) == 0)
          return static_cast<uintptr_t>(Fail(kInvalidWindowHandle));
        const uintptr_t id = ++tables.lastRegistration;
        tables.registrations.emplace(
            id, Registration{window, AsciiLower({device_class, class_length})});
        return id;
      },
      uintptr_t{0});
}

extern "C" int platform_notification_unregister(uintptr_t registration) {
  return WithTables(
      [&](Tables& tables) {
        return tables.registrations.erase(registration) != 0 ? 1 : Fail(kInvalidHandle);
      },
      0);
}

extern "C" size_t platform_notify_device_change(const char* device_class, size_t class_length,
                                                uintptr_t change) {
  if (device_class == nullptr) return 0;
  return WithTables(
      [&](Tables& tables) {
        // Lower-cased the same way as at registration, so matching ignores ASCII case.
        const std::string wanted = AsciiLower({device_class, class_length});
        std::size_t posted = 0;
        // Each matching registration posts once, so a window registered twice for the class
        // receives two messages. A post refused by a full queue is not counted: with three matches
        // and one full queue, the result is 2.
        for (const auto& [id, registration] : tables.registrations) {
          if (registration.deviceClass == wanted &&
              PostLocked(tables, registration.window, kWmDeviceChange, change, 0)) {
            ++posted;
          }
        }
        return posted;
      },
      std::size_t{0});
}
