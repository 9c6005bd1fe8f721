#include "ostrilo/core/evaluation_object.hpp"

#include "ostrilo/core/coefficient_tables.hpp"

namespace ostrilo {

namespace {

// The coefficient tables as the evaluation object holds them, built once:
// every evaluation starts from a copy.
struct Tables {
  COneBasedArray<Curve> smoothingSets;
  std::vector<FilterPair> filterPairs;

  Tables() {
    for (int k = 1; k <= kSmoothingSetCount; ++k)
      smoothingSets.AppendTo(Curve(SmoothingSetWeights(k)));
    for (const FilterPairHalves& pair : FilterPairTable()) {
      FilterPair copy;
      copy.taps = pair.taps;
      copy.sHalf = Curve(Curve::Sequence(pair.smoothingHalf.begin(), pair.smoothingHalf.end()));
      copy.dHalf = Curve(Curve::Sequence(pair.derivativeHalf.begin(), pair.derivativeHalf.end()));
      filterPairs.push_back(std::move(copy));
    }
  }
};

const Tables& BuiltTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

COstrilo::COstrilo()
    : smoothingSets(BuiltTables().smoothingSets), filterPairs(BuiltTables().filterPairs) {}

}  // namespace ostrilo
