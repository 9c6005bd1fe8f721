// The process-wide message table and the conversion of the engine's numeric
// messages and debug lines into the arrays of a result.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/text.hpp"

namespace {

using Table = std::map<int, std::wstring>;

// The built-in table, in the file format that InitMessages reads.
constexpr std::string_view kDefaultTable =
    "10000=The peak maximum lies outside its horizontal or one-sided base line; the peak gets no "
    "base line.\n"
    "10001=Substances excluded by the peak checks, evaluated again without them: {1}\n"
    "10002=The tangents of the curved base do not cross between its points (control points {1}, "
    "{2}, {3}, {4}, {5}, {6}).\n"
    "10003=No common base line for the peak group starting with {1} at point {2}; the group now "
    "ends at point {3}.\n"
    "10004=Peak between points {1} and {3} (maximum at {2}) is not bell shaped and was removed "
    "(values {4}, {5}, {6}).\n"
    "10005=No peak found for substance {1}.\n"
    "10006=Peak {1} at point {2} rejected: width {4} (limits {3} to {5}), height {7} (minimum "
    "{6}), position {9} (limits {8} to {10}).\n"
    "10007=The peaks of {1} and its fused ion {2} do not share their base line.\n"
    "10008=No curved base line for {1}; a linear automatic base line is used instead.\n"
    "10009=Wave of {1} removed: height {2} is below the minimum height {3}.\n"
    "10010=Peak of {1} removed: its shape test failed.\n"
    "10011=Peak of {1} removed: peak-to-peak height {2} is below the minimum height {3}.\n"
    "10012=The curve is flat.\n"
    "20000=Base-line type {1} is not a horizontal or one-sided linear type.\n"
    "20001=Unknown base-line type {1}.\n"
    "20002=The potential step is not positive.\n"
    "20003=A fused ion has a base-line type different from its substance's.\n"
    "20004=Too few points for the parabola fit of the peak top.\n"
    "20005=Too few points for the parabola fit of a value.\n"
    "20006=Tangent fit without front or rear mode.\n"
    "20007=The potential step is not positive.\n"
    "20008=Unknown mode {1} of the curved base line.\n"
    "20009=Curved base line without valid slopes (x1 {1}, s1 {2}, x2 {3}, s2 {4}).\n"
    "20010=Method DoDC allows only the base-line types LinearAutomatic and LinearManual.\n"
    "20011=Method DoAC2 allows only the base-line types LinearAutomatic and LinearManual.\n"
    "20012=Method DoCVS allows only the base-line types Automatic, Manual, Automatic0 and "
    "Manual0.\n"
    "20013=Method {1} does not allow the base-line type {2}; nothing was evaluated.\n"
    "20014=A window asks for a base-line type outside Automatic to Manual0; it gets no result.\n"
    "20015=Unknown evaluation method {1}.\n"
    "20016=The curve has fewer than 5 points.\n"
    "20017=The curve has too few points for the selected smoothing filter.\n"
    "30000=Internal error: {1}\n"
    "30001=Internal error of an unknown kind.\n";

// Strips every trailing CR and LF, so a file saved with CRLF line ends yields the same texts as
// one with LF alone.
std::wstring TrimLineEnd(std::wstring line) {
  while (!line.empty() && (line.back() == L'\r' || line.back() == L'\n')) line.pop_back();
  return line;
}

// Parses the table format; false for a line of another form.
bool ParseTable(std::wstring_view text, Table& table) {
  // Splits text at each LF; pos <= size keeps the last piece after the final LF, which is empty
  // for text ending in LF and is then skipped as a blank line.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring line = TrimLineEnd(std::wstring(text.substr(pos, end - pos)));
    pos = end + 1;
    size_t first = line.find_first_not_of(L" \t");
    // A line that is blank or whose first non-blank character is '#' is skipped; a '#' later in
    // the line is ordinary text.
    if (first == std::wstring::npos || line[first] == L'#') continue;
    size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) return false;
    // The code runs from the first non-blank character to the first '='; only its trailing blanks
    // are dropped, while the text after '=' is kept as is, so "20015 = x" gives the text " x".
    std::wstring code = line.substr(first, equals - first);
    while (!code.empty() && (code.back() == L' ' || code.back() == L'\t')) code.pop_back();
    // At most nine digits, so value * 10 + digit stays within int: the largest code is 999999999.
    if (code.empty() || code.size() > 9) return false;
    int value = 0;
    for (wchar_t c : code) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + (c - L'0');
    }
    // A code that appears twice keeps its last text; an empty text after '=' is allowed.
    table[value] = line.substr(equals + 1);
  }
  return true;
}

// Guards currentTable; readers copy the shared pointer under the lock and then render without it,
// so InitMessages can swap in a new table while earlier conversions keep the one they started with
// alive.
std::mutex tableMutex;
std::shared_ptr<const Table> currentTable;

std::shared_ptr<const Table> CurrentTable() {
  std::lock_guard<std::mutex> lock(tableMutex);
  // Built on first use; every line of the built-in table has the code=text form, so ParseTable's
  // answer is not checked.
  if (!currentTable) {
    auto table = std::make_shared<Table>();
    ParseTable(platform::Utf8ToWide(kDefaultTable), *table);
    currentTable = std::move(table);
  }
  return currentTable;
}

constexpr int kMaxParameters = 10;

std::wstring Parameter(const TMessageEntry& entry, int k) {
  // k counts from 1; a placeholder beyond the given parameters or beyond 10, or a null parameter
  // list or text, renders as an empty string.
  if (k < 1 || k > entry.nParameters || k > kMaxParameters || entry.parameters == nullptr)
    return {};
  const wchar_t* text = entry.parameters[k - 1];
  return text != nullptr ? std::wstring(text) : std::wstring();
}

// The text of one entry: the table's text with {1} .. {10} replaced (the
// replacement is not searched again), or the code and its parameters.
std::wstring Render(const Table& table, const TMessageEntry& entry) {
  auto found = table.find(entry.code);
  std::wstring result;
  if (found == table.end()) {
    result = std::to_wstring(entry.code);
    // Fallback for a code missing from the table: the number, then the parameters with ": " before
    // the first and "; " between, e.g. code 20009 with "1" and "2" gives "20009: 1; 2".
    int count = entry.nParameters < kMaxParameters ? entry.nParameters : kMaxParameters;
    for (int k = 1; k <= count; ++k) result += (k == 1 ? L": " : L"; ") + Parameter(entry, k);
    return result;
  }
  const std::wstring& text = found->second;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'{') {
      size_t close = text.find(L'}', i);
      // A placeholder has one or two digits between the braces: "{3}" has close = i + 2, "{10}"
      // has close = i + 3; "{}", "{123}" and an unclosed '{' are copied literally, character by
      // character.
      if (close != std::wstring::npos && close > i + 1 && close <= i + 3) {
        int k = 0;
        bool digits = true;
        for (size_t j = i + 1; j < close; ++j) {
          if (text[j] < L'0' || text[j] > L'9')
            digits = false;
          else
            k = k * 10 + (text[j] - L'0');
        }
        // Numbers outside 1..10, such as "{11}" or "{0}", fall through and are copied as text; a
        // match jumps past '}', so the inserted parameter is never scanned for placeholders.
        if (digits && k >= 1 && k <= kMaxParameters) {
          result += Parameter(entry, k);
          i = close;
          continue;
        }
      }
    }
    result += text[i];
  }
  return result;
}

// Allocated with new[] and released by delete[] in FreeMessages and FreeDebugMessages; the copy is
// zero-terminated.
wchar_t* NewText(const std::wstring& text) {
  wchar_t* copy = new wchar_t[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

}  // namespace

bool InitMessages(const wchar_t* path) noexcept {
  try {
    if (path == nullptr) return false;
    std::FILE* file = std::fopen(platform::WideToUtf8(path).c_str(), "rb");
    if (file == nullptr) return false;
    std::string bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    auto table = std::make_shared<Table>();
    // The new table is parsed completely before the lock is taken, so a bad file or an allocation
    // failure leaves the current table untouched and readers never see a half-filled table.
    if (!ParseTable(platform::Utf8ToWide(bytes), *table)) return false;
    std::lock_guard<std::mutex> lock(tableMutex);
    currentTable = std::move(table);
    return true;
  } catch (...) {
    return false;
  }
}

void VectorToArrayMessage(const TMessageEntry* const* list, int nList, MessageText** out,
                          int* n) noexcept {
  if (out == nullptr || n == nullptr) return;
  *out = nullptr;
  *n = 0;
  if (list == nullptr || nList <= 0) return;
  // Value-initialized, so a null entry in the list leaves type 0 and a null text, and FreeMessages
  // can release a partly filled array.
  MessageText* messages = new (std::nothrow) MessageText[nList]();
  if (messages == nullptr) return;
  try {
    auto table = CurrentTable();
    for (int i = 0; i < nList; ++i) {
      if (list[i] == nullptr) continue;
      messages[i].type = list[i]->type;
      messages[i].text = NewText(Render(*table, *list[i]));
    }
  } catch (...) {
    // On an exception the texts built so far are freed and the outputs stay null and 0.
    FreeMessages(&messages, nList);
    return;
  }
  *out = messages;
  *n = nList;
}

int HasAborted(const TMessageEntry* const* list, int nList) noexcept {
  if (list == nullptr) return 0;
  for (int i = 0; i < nList; ++i)
    if (list[i] != nullptr && (list[i]->type == 1 || list[i]->code == 20013)) return 1;
  return 0;
}

void VectorToArray(const wchar_t* const* lines, int nLines, wchar_t*** out, int* n) noexcept {
  if (out == nullptr || n == nullptr) return;
  *out = nullptr;
  *n = 0;
  if (lines == nullptr || nLines <= 0) return;
  wchar_t** copies = new (std::nothrow) wchar_t*[nLines]();
  if (copies == nullptr) return;
  try {
    for (int i = 0; i < nLines; ++i)
      copies[i] = NewText(lines[i] != nullptr ? std::wstring(lines[i]) : std::wstring());
  } catch (...) {
    FreeDebugMessages(&copies, nLines);
    return;
  }
  *out = copies;
  *n = nLines;
}

void FreeMessages(MessageText** messages, int n) noexcept {
  if (messages == nullptr || *messages == nullptr) return;
  // n must be the count the conversion wrote; the array pointer is then set to null, so a second
  // call returns at once.
  for (int i = 0; i < n; ++i) delete[](*messages)[i].text;
  delete[] * messages;
  *messages = nullptr;
}

void FreeDebugMessages(wchar_t*** lines, int n) noexcept {
  if (lines == nullptr || *lines == nullptr) return;
  for (int i = 0; i < n; ++i) delete[](*lines)[i];
  delete[] * lines;
  *lines = nullptr;
}
