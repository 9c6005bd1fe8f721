// The process's calibration evaluation (see nerrith_session.hpp).  The host
// calls on its own thread and takes care of the order of its calls; like the
// host interface it serves, the evaluation takes no lock.
#include "evaluation/nerrith/nerrith_session.hpp"

#include <cstring>

#include "evaluation/nerrith/allocation.hpp"
#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"

namespace nerrith::session {

namespace {
State* current = nullptr;
}  // namespace

void begin(int32_t mode) noexcept {
  end();
  void* block = allocate(sizeof(State));
  if (block == nullptr) return;
  std::memset(block, 0, sizeof(State));
  current = static_cast<State*>(block);
  current->mode = mode;
}

void addPoint(double potential, double concentration, double volume) noexcept {
  if (current == nullptr || current->n >= NERRITH_MAX_POINTS) return;
  int i = current->n;
  current->potential[i] = toSingle(potential);
  current->concentration[i] = toSingle(concentration);
  current->volume[i] = toSingle(volume);
  ++current->n;
}

void setStartSlope(double slope) noexcept {
  if (current != nullptr) current->slope = slope;
}

int evaluate() noexcept { return current != nullptr ? nerrith::evaluate(*current) : 0; }

double slope() noexcept { return current != nullptr ? current->slope : 0.0; }
double e0() noexcept { return current != nullptr ? current->e0 : 0.0; }
double cblank() noexcept { return current != nullptr ? current->cblank : 0.0; }
double quality() noexcept { return current != nullptr ? current->quality : 0.0; }

void end() noexcept {
  void* block = current;
  current = nullptr;
  releaseAndClear(&block, sizeof(State));
}

}  // namespace nerrith::session
