#include "fennick/library.hpp"

#include "platform/usb/backend.hpp"

namespace fennick {

namespace {

// Made at load for the JVM and C callers alike.  The USB backend is made
// first, so that it is still there when the table ends at unload or exit.
// The table itself stays allocated (reachable) after its end: a thread that
// calls in late finds it ended and touches nothing.
class Holder {
 public:
  Holder() {
    platform::usb::Default();
    app_ = new App;
  }
  ~Holder() { app_->End(); }
  App& Get() const noexcept { return *app_; }

 private:
  App* app_;
};

const Holder holder;

}  // namespace

App& TheApp() noexcept { return holder.Get(); }

}  // namespace fennick
