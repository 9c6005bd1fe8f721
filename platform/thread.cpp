// Threads on pthreads, so that the stack size can be chosen; always joined.
#include "platform/thread.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/error.hpp"
#include "platform/notice.hpp"

namespace platform {
namespace {

// Linux threads of the normal scheduling class take a nice value; raising
// above normal needs a privilege and is refused without one.
int NiceOf(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kIdle:
      return 19;
    case ThreadPriority::kLowest:
      return 10;
    case ThreadPriority::kBelowNormal:
      return 5;
    case ThreadPriority::kNormal:
      return 0;
    case ThreadPriority::kAboveNormal:
      return -5;
    case ThreadPriority::kHighest:
      return -10;
    case ThreadPriority::kTimeCritical:
      return -20;
  }
  return 0;
}

constexpr std::size_t kMaxThreadName = 15;  // the kernel keeps 16 bytes with the terminator

}  // namespace

// Shared by the starting object and the new thread.
struct Thread::StartState : std::enable_shared_from_this<Thread::StartState> {
  ThreadOptions options;
  std::function<void()> body;
  std::mutex mutex;
  std::condition_variable tried;
  bool priorityTried = false;
  bool priorityApplied = false;
};

bool SetCurrentThreadPriority(ThreadPriority priority) noexcept {
  const int nice = NiceOf(priority);
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  if (errno == 0 && current == nice) return true;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice) != 0) {
    SetLastError(win32::kAccessDenied);
    return false;
  }
  return true;
}

std::uint64_t CurrentThreadId() noexcept { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Thread::Start(ThreadOptions options, std::function<void()> body) {
  if (joinable_ || !body) {
    SetLastError(win32::kInvalidParameter);
    return false;
  }
  std::shared_ptr<StartState> state;
  try {
    state = std::make_shared<StartState>();
    state->options = std::move(options);
    state->body = std::move(body);
  } catch (...) {
    SetLastError(win32::kNotEnoughMemory);
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    SetLastError(win32::kNotEnoughMemory);
    return false;
  }
  if (state->options.stackSize != 0) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(state->options.stackSize, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attributes, size);
  }
  // This object keeps the state until it has joined the thread, and the
  // thread takes its own reference first, in case its owner goes away on
  // the thread itself.
  const auto entry = [](void* argument) -> void* {
    const std::shared_ptr<StartState> own = static_cast<StartState*>(argument)->shared_from_this();
    if (!own->options.name.empty()) {
      pthread_setname_np(pthread_self(), own->options.name.substr(0, kMaxThreadName).c_str());
    }
    const bool applied = SetCurrentThreadPriority(own->options.priority);
    {
      std::lock_guard lock(own->mutex);
      own->priorityTried = true;
      own->priorityApplied = applied;
    }
    own->tried.notify_all();
    try {
      own->body();
    } catch (...) {
      Notice("platform", "thread", own->options.name + " ended by an exception");
    }
    own->body = nullptr;  // release what the body captured on its own thread
    return nullptr;
  };
  state_ = state;
  const int started = pthread_create(&handle_, &attributes, entry, state.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    state_.reset();
    SetLastError(started == EAGAIN || started == ENOMEM ? win32::kNotEnoughMemory
                                                        : Win32FromErrno(started));
    return false;
  }
  joinable_ = true;
  return true;
}

void Thread::Join() noexcept {
  if (!joinable_ || IsCurrent()) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

bool Thread::Joinable() const noexcept { return joinable_; }

bool Thread::IsCurrent() const noexcept {
  return joinable_ && pthread_equal(handle_, pthread_self()) != 0;
}

bool Thread::PriorityApplied() const noexcept {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->tried.wait(lock, [this] { return state_->priorityTried; });
  return state_->priorityApplied;
}

}  // namespace platform
