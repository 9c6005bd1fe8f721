// Rows of the frozen table of calibrations: the data as the evaluation
// stores them and what the evaluation answered.  One row a line:
//   <tag> <mode> <points> <start slope> <result> <slope> <e0> <cblank> <quality> <kept>
//   then the potentials, concentrations and volumes of the points,
// numbers in hexadecimal floating point (exact, independent of the locale).
// "kept" counts the points with a model potential in the final regression
// and quality sum.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluation/nerrith/nerrith_fit.hpp"

namespace nerrith::frozen {

struct Answer {
  int result;
  double slope, e0, cblank, quality;
  int kept;
};

struct Row {
  std::string tag;
  State data;  // the points, the mode and the start slope; nothing evaluated
  Answer answer;
};

inline Answer AnswerOf(const State& s, int result) {
  return {result, s.slope, s.e0, s.cblank, s.quality, KeptPoints(s)};
}

template <class T>
void Put(std::string& line, T value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::hex).ptr;
  line += ' ';
  line.append(text, end);
}

inline std::string Format(const Row& row) {
  const State& s = row.data;
  std::string line = row.tag + ' ' + std::to_string(s.mode) + ' ' + std::to_string(s.n);
  Put(line, s.slope);
  line += ' ' + std::to_string(row.answer.result);
  for (double v : {row.answer.slope, row.answer.e0, row.answer.cblank, row.answer.quality})
    Put(line, v);
  line += ' ' + std::to_string(row.answer.kept);
  for (const float* values : {s.potential, s.concentration, s.volume})
    for (int i = 0; i < s.n; ++i) Put(line, values[i]);
  return line;
}

// Reads the next whitespace-separated field of the line.
class Fields {
 public:
  explicit Fields(const std::string& line) : at_(line.data()), end_(line.data() + line.size()) {}
  std::string Word() {
    Skip();
    const char* from = at_;
    while (at_ < end_ && *at_ != ' ') ++at_;
    return std::string(from, at_);
  }
  template <class T, class... Format>
  bool Number(T& value, Format... format) {
    Skip();
    auto [ptr, ec] = std::from_chars(at_, end_, value, format...);
    if (ec != std::errc()) return false;
    at_ = ptr;
    return true;
  }
  bool Int(int& value) { return Number(value); }
  bool Hex(double& value) { return Number(value, std::chars_format::hex); }
  bool Hex(float& value) { return Number(value, std::chars_format::hex); }

 private:
  void Skip() {
    while (at_ < end_ && *at_ == ' ') ++at_;
  }
  const char* at_;
  const char* end_;
};

inline bool Parse(const std::string& line, Row& row) {
  Fields f(line);
  row = Row{};
  row.tag = f.Word();
  int mode, n;
  if (row.tag.empty() || !f.Int(mode) || !f.Int(n) || n < 0 || n > NERRITH_MAX_POINTS) return false;
  State& s = row.data;
  s.mode = mode;
  s.n = static_cast<uint16_t>(n);
  Answer& a = row.answer;
  if (!f.Hex(s.slope) || !f.Int(a.result) || !f.Hex(a.slope) || !f.Hex(a.e0) || !f.Hex(a.cblank) ||
      !f.Hex(a.quality) || !f.Int(a.kept))
    return false;
  for (float* values : {s.potential, s.concentration, s.volume})
    for (int i = 0; i < n; ++i)
      if (!f.Hex(values[i])) return false;
  return true;
}

inline std::vector<Row> Load(const char* path) {
  std::vector<Row> rows;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return rows;
  std::string line;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    Row row;
    if (!line.empty() && line[0] != '#' && Parse(line, row)) rows.push_back(row);
    line.clear();
  }
  std::fclose(file);
  return rows;
}

}  // namespace nerrith::frozen
