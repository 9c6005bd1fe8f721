// What both faces of the library (the C functions and the natives of the
// host's classes) do with the connection table.
#pragma once

#include <cstdint>
#include <optional>

#include "fennick/app.hpp"

namespace fennick {

bool ValidPipeType(int type) noexcept;

// The hold on the address's entry once it is open and, for types 0 to 2,
// has the type's pipe; empty when that fails.  A missing entry is created
// with instance = address and the endpoints given (an existing one keeps
// its own); an entry whose open fails stays in the table, unopened, and is
// opened first by the next call that finds it.
LinkHold EnsurePipe(App& app, int address, int type, std::uint8_t bulkIn = kDefaultBulkIn,
                    std::uint8_t bulkOut = kDefaultBulkOut,
                    std::uint8_t interruptIn = kDefaultInterruptIn);

// One byte from the bulk IN queue: bulk reads (an opened entry only) until
// bytes come or the read time-out has passed in all; none after a failed
// read or the time-out.
std::optional<std::uint8_t> ReadBulkByte(Link& link);

// One byte from the interrupt queue, looking kReadLooks times; none when
// it stayed empty.
std::optional<std::uint8_t> AwaitInterruptByte(UsbConnection& connection);

// The connect of the host's job: the address's entry, created with
// `instance` when missing, opened, and for types 0 to 2 its pipe; failures
// are notices ("Open failed!", "OpenPipe failed!").  With removeOnFailure a
// failed open removes the entry again.  A type outside 0 to 4 does nothing.
void Connect(App& app, int address, int type, int instance, bool removeOnFailure);

}  // namespace fennick
