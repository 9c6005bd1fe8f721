// Message windows: the C++ side of the windows kept in the platform's shared
// library.  Procedures are called here, in the library that created the
// window, never inside the shared library.
#include "platform/window.hpp"

#include "platform/process_state.hpp"

namespace platform {
namespace {

// An address inside the library this copy of the static layer was linked
// into: names "the calling library" for the class functions.
void CallingLibraryAnchor() {}

// A null module names the library this static layer was linked into, found from the address of the
// anchor function.
ModuleHandle ModuleOrCaller(ModuleHandle module) {
  return module != nullptr ? module
                           : ModuleOf(reinterpret_cast<const void*>(&CallingLibraryAnchor));
}

}  // namespace

bool RegisterWindowClass(std::string_view className, WindowProcedure procedure,
                         ModuleHandle module) noexcept {
  return platform_class_register(ModuleOrCaller(module), className.data(), className.size(),
                                 procedure) != 0;
}

bool UnregisterWindowClass(std::string_view className, ModuleHandle module) noexcept {
  return platform_class_unregister(ModuleOrCaller(module), className.data(), className.size()) != 0;
}

WindowId CreateMessageWindow(std::string_view className, ModuleHandle module) noexcept {
  return platform_window_create(ModuleOrCaller(module), className.data(), className.size());
}

bool DestroyWindow(WindowId window) noexcept {
  // A false result means the window is not destroyed here; the procedure then receives WM_DESTROY
  // between begin and end, while it can still be looked up.
  if (platform_window_begin_destroy(window) == 0) return false;
  if (WindowProcedure procedure = platform_window_procedure(window))
    procedure(window, WM_DESTROY, 0, 0);
  platform_window_end_destroy(window);
  return true;
}

bool IsWindow(WindowId window) noexcept { return platform_window_exists(window) != 0; }

bool PostMessage(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) noexcept {
  return platform_window_post(window, message, wParam, lParam) != 0;
}

void PostQuitMessage(std::int32_t exitCode) noexcept { platform_post_quit(exitCode); }

NextMessageResult NextMessage(WindowMessage& out, std::uint32_t timeoutMs) noexcept {
  platform_message message{};
  const int result = platform_next_message(&message, timeoutMs);
  // On a time-out `out` is left unchanged.
  if (result == PLATFORM_NEXT_TIMEOUT) return NextMessageResult::kTimeout;
  out = WindowMessage{message.window, message.message, message.wparam, message.lparam};
  return result == PLATFORM_NEXT_QUIT ? NextMessageResult::kQuit : NextMessageResult::kMessage;
}

std::intptr_t DispatchMessage(const WindowMessage& message) noexcept {
  // A message with no window is not dispatched and yields 0, as does a window whose procedure
  // lookup fails.
  if (message.window == kNoWindow) return 0;
  WindowProcedure procedure = platform_window_procedure(message.window);
  return procedure != nullptr
             ? procedure(message.window, message.message, message.wParam, message.lParam)
             : 0;
}

std::intptr_t DefaultWindowProcedure(WindowId, std::uint32_t, std::uintptr_t,
                                     std::intptr_t) noexcept {
  return 0;
}

std::int32_t RunMessageLoop() noexcept {
  WindowMessage message;
  while (NextMessage(message, kInfinite) != NextMessageResult::kQuit) DispatchMessage(message);
  // The loop ends only on the quit message, whose wParam carries the exit code that
  // PostQuitMessage was given.
  return CodeFromWParam(message.wParam);
}

}  // namespace platform
