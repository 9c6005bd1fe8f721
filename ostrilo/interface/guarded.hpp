// The guarded work of an entry point: an internal failure becomes message
// 30000 with its text (a narrow text, or a standard exception's own text),
// any other exception message 30001.  Adding that message may itself fail
// for lack of memory; that failure propagates to the entry point.
#pragma once

#include <exception>

#include "ostrilo/core/basic_string.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/interface/layer.hpp"

namespace ostrilo {

// Adds the message for the exception in flight (call from a catch clause).
inline void AddCurrentException(MessageList& messages) {
  try {
    throw;
  } catch (const char* text) {
    messages.AddException(WideString(text).Str());
  } catch (const std::exception& e) {
    messages.AddException(WideString(e.what()).Str());
  } catch (...) {
    messages.Add(kMsgUnknownException);
  }
}

template <class Work>
void Guarded(MessageList& messages, Work&& work) {
  try {
    work();
  } catch (...) {
    AddCurrentException(messages);
  }
}

}  // namespace ostrilo
