// libFuzzer target: the configuration walk on any reply.  The first three
// bytes of the input are the endpoint addresses of types 0 to 2, the rest is
// the reply.  Beyond memory safety it checks that every packet size learned
// is the wMaxPacketSize of an endpoint descriptor of that address inside the
// reply.
#include <cstdlib>

#include "fennick/config_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kAddressBytes = 3;
  if (size < kAddressBytes) return 0;
  const std::array<std::uint8_t, 3> addresses{data[0], data[1], data[2]};
  const std::span<const std::uint8_t> reply(data + kAddressBytes, size - kAddressBytes);
  std::array<std::uint16_t, 3> packets{};
  const bool ok = fennick::WalkConfiguration(reply, addresses, packets);
  if (!ok && packets != std::array<std::uint16_t, 3>{}) std::abort();
  for (std::size_t type = 0; type < packets.size(); ++type) {
    if (packets[type] == 0) continue;
    bool found = false;
    for (std::size_t at = 0; at + 7 <= reply.size() && !found; ++at) {
      found = reply[at] >= 7 && reply[at + 1] == 5 && reply[at + 2] == addresses[type] &&
              (reply[at + 4] | (reply[at + 5] << 8)) == packets[type];
    }
    if (!found) std::abort();
  }
  return 0;
}
