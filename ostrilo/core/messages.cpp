/*
 * Records each call's messages with owned parameter texts and lends them to OstriloBase through
 * EntryViews, which are pointer arrays into those texts in the TMessageEntry layout. The views
 * borrow from the list and live only within one call of ToMessageTexts or HasAborted, and both
 * calls turn failures into a result instead of an exception.
 */
#include "ostrilo/core/messages.hpp"

#include "ostrilo/core/basic_string.hpp"

namespace ostrilo {

namespace {

// Views of the entries in the layout that OstriloBase reads.
class EntryViews {
 public:
  explicit EntryViews(const std::vector<Message>& messages) {
    texts_.reserve(messages.size());
    entries_.reserve(messages.size());
    for (const Message& m : messages) {
      std::vector<const wchar_t*>& texts = texts_.emplace_back();
      for (const std::wstring& p : m.parameters) texts.push_back(p.c_str());
      entries_.push_back(
          {m.type, m.code, texts.empty() ? nullptr : texts.data(), static_cast<int>(texts.size())});
    }
    // The pointer list is built only after entries_ is complete, so no later push_back can move
    // the entries it points at.
    for (const TMessageEntry& e : entries_) list_.push_back(&e);
  }
  const TMessageEntry* const* List() const { return list_.data(); }
  int Count() const { return static_cast<int>(list_.size()); }

 private:
  std::vector<std::vector<const wchar_t*>> texts_;
  std::vector<TMessageEntry> entries_;
  std::vector<const TMessageEntry*> list_;
};

}  // namespace

int MessageType(int code) {
  // Warnings 10000 to 10012 and message 20013 are type 0; every other code, unknown ones included,
  // is type 1.
  if (code >= 10000 && code <= 10012) return 0;
  if (code == kMsgBaseTypeNotAllowed) return 0;
  return 1;
}

std::wstring IntParameter(int value) { return std::to_wstring(value); }

std::wstring DoubleParameter(double value) { return FormatNumber(value); }

void MessageList::Add(int code, std::vector<std::wstring> parameters) {
  messages_.push_back({MessageType(code), code, std::move(parameters)});
}

bool MessageList::Contains(int code) const noexcept {
  for (const Message& m : messages_)
    if (m.code == code) return true;
  return false;
}

void MessageList::ToMessageTexts(MessageText*& texts, int& count) const noexcept {
  texts = nullptr;
  count = 0;
  try {
    EntryViews views(messages_);
    VectorToArrayMessage(views.List(), views.Count(), &texts, &count);
  } catch (...) {
    // A failed build or conversion hands back no partial array, only null and 0.
    texts = nullptr;
    count = 0;
  }
}

int MessageList::HasAborted() const noexcept {
  // Asked of OstriloBase; when even the views cannot be built, the same rule
  // (a message of type 1, or message 20013) is applied here.
  try {
    EntryViews views(messages_);
    return ::HasAborted(views.List(), views.Count());
  } catch (...) {
    for (const Message& m : messages_)
      if (m.type == 1 || m.code == kMsgBaseTypeNotAllowed) return 1;
    return 0;
  }
}

}  // namespace ostrilo
