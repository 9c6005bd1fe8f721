// Message windows: window classes, windows owned by a thread, their message
// queues, posting across threads and libraries, and the message loop.
//
// The windows of the whole process live in the platform's shared library, so
// a window created by one library's thread is reached by a post from any
// other library.  What differs from Win32:
// - a window is only a message target: it has no screen presence, size,
//   style or parent;
// - each thread has one queue for the messages of all its windows, in the
//   order they were posted (with one window per thread, as everywhere in the
//   system, that is one queue per window); it holds at most kMaxQueuedMessages;
// - nothing is "sent": every message, WM_DEVICECHANGE included, is posted;
// - when a thread ends, its windows are destroyed without WM_DESTROY (their
//   procedures' libraries may be gone by then); their queued messages are
//   dropped.
// Window procedures must not throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/messages.hpp"
#include "platform/module.hpp"
#include "platform/sync.hpp"

namespace platform {

// A window's id: pointer-sized, 0 means no window; an id is never given to
// a second window during the life of the process.
using WindowId = std::uintptr_t;
inline constexpr WindowId kNoWindow = 0;

// A window procedure: receives every message dispatched to a window of its
// class and returns the message's result.
using WindowProcedure = std::intptr_t (*)(WindowId window, std::uint32_t message,
                                          std::uintptr_t wParam, std::intptr_t lParam);

// A thread's queue holds at most this many messages; a post beyond fails.
inline constexpr std::size_t kMaxQueuedMessages = 10000;

struct WindowMessage {
  WindowId window = kNoWindow;  // kNoWindow for a thread message (WM_QUIT)
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Registers a window class of `module` (see ModuleOf; null: the calling
// library itself).  Class names are compared ASCII-case-insensitively per
// module.  False with last error kClassAlreadyExists when the module already
// has a class of that name, kInvalidParameter for an empty name or a null
// procedure.
bool RegisterWindowClass(std::string_view className, WindowProcedure procedure,
                         ModuleHandle module = nullptr) noexcept;

// Removes a class of `module` (null: the calling library).  Windows already
// created keep their procedure.  False with last error kClassDoesNotExist when
// there is no such class.
bool UnregisterWindowClass(std::string_view className, ModuleHandle module = nullptr) noexcept;

// Creates a window of a class of `module` (null: the calling library), owned by
// the calling thread.  Returns its new id, or kNoWindow with last error
// kCannotFindWindowClass when the class is unknown.
WindowId CreateMessageWindow(std::string_view className, ModuleHandle module = nullptr) noexcept;

// Destroys a window of the calling thread: its procedure receives WM_DESTROY
// (while the id is still valid), then the id becomes invalid, its queued
// messages are dropped and its device-notification registrations end.  False
// with last error kInvalidWindowHandle for an unknown or destroyed window,
// kAccessDenied when another thread owns it.
bool DestroyWindow(WindowId window) noexcept;

// Whether the id names a live window.
bool IsWindow(WindowId window) noexcept;

// Queues a message for the window's owner thread, from any thread of any
// library.  Never waits for the owner and never blocks beyond a short internal
// lock; messages of one poster arrive in the order posted.  False with last
// error kInvalidWindowHandle for kNoWindow, an unknown or a destroyed window,
// kNotEnoughQuota when the owner's queue already holds kMaxQueuedMessages.
bool PostMessage(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) noexcept;

// Asks the calling thread's message loop to end: once the queue holds no
// other message, NextMessage reports kQuit with exitCode in wParam (as
// WM_QUIT does on Win32, it comes after everything queued).  A WM_QUIT
// posted to a window is reported as kQuit in its place in the queue.
void PostQuitMessage(std::int32_t exitCode) noexcept;

enum class NextMessageResult {
  kMessage,  // a message for one of the caller's windows
  kQuit,     // WM_QUIT: the loop should end (exit code in wParam)
  kTimeout,  // nothing arrived within the time-out
};

// Takes the next message of the calling thread's queue, waiting at most
// timeoutMs (0 polls, kInfinite waits without limit).
NextMessageResult NextMessage(WindowMessage& out, std::uint32_t timeoutMs) noexcept;

// Calls the procedure of the message's window with the message; returns its
// result, or 0 when the window no longer exists.
std::intptr_t DispatchMessage(const WindowMessage& message) noexcept;

// What a procedure returns for messages it does not handle: 0 for every
// message (there is nothing to paint, size or close here).
std::intptr_t DefaultWindowProcedure(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) noexcept;

// Gets and dispatches messages of the calling thread until WM_QUIT; returns
// its exit code.
std::int32_t RunMessageLoop() noexcept;

}  // namespace platform
