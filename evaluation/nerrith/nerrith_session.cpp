// The process's calibration evaluation (see nerrith_session.hpp).  It takes
// no lock of its own: the JNI layer holds one process-wide lock for each of
// its calls, and other callers call from one thread at a time.
#include "evaluation/nerrith/nerrith_session.hpp"

#include <cstring>

#include "evaluation/nerrith/allocation.hpp"
#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"

namespace nerrith::session {

namespace {
State* current = nullptr;
}  // namespace

void Begin(int32_t mode) noexcept {
  End();
  void* block = Allocate(sizeof(State));
  if (block == nullptr) return;
  std::memset(block, 0, sizeof(State));
  current = static_cast<State*>(block);
  current->mode = mode;
}

void AddPoint(double potential, double concentration, double volume) noexcept {
  if (current == nullptr || current->n >= NERRITH_MAX_POINTS) return;
  int i = current->n;
  current->potential[i] = ToSingle(potential);
  current->concentration[i] = ToSingle(concentration);
  current->volume[i] = ToSingle(volume);
  ++current->n;
}

void SetStartSlope(double slope) noexcept {
  if (current != nullptr) current->slope = slope;
}

int Evaluate() noexcept { return current != nullptr ? nerrith::Evaluate(*current) : 0; }

double Slope() noexcept { return current != nullptr ? current->slope : 0.0; }
double E0() noexcept { return current != nullptr ? current->e0 : 0.0; }
double Cblank() noexcept { return current != nullptr ? current->cblank : 0.0; }
double Quality() noexcept { return current != nullptr ? current->quality : 0.0; }

void End() noexcept {
  void* block = current;
  current = nullptr;
  ReleaseAndClear(&block, sizeof(State));
}

}  // namespace nerrith::session
