// Several processes share one list: this binary run again in child roles.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/timing.hpp"
#include "prismol/tests/child_process.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

template <class T>
T ReadAt(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// --- child side -----------------------------------------------------------

// Maps the block by name, without the bridge's code, and reports the raw
// values at the offsets of the format: size, mode, then for slot k (the
// argument) the serial number and the owner, then the instance counter.
void LayoutRole(const std::string& suffix, int slot) {
  const std::string name = std::string("/") + kBlockName + suffix;
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  struct stat info {};
  ::fstat(fd, &info);
  auto* bytes = static_cast<const unsigned char*>(::mmap(nullptr, kBlockBytes, PROT_READ, MAP_SHARED, fd, 0));
  const std::size_t record = 4 + static_cast<std::size_t>(slot) * 688;
  const std::string serial(reinterpret_cast<const char*>(bytes + record + 8), strnlen(reinterpret_cast<const char*>(bytes + record + 8), 11));
  Report(std::to_string(info.st_size) + " " + std::to_string(info.st_mode & 0777) + " " + serial + " " +
         std::to_string(ReadAt<std::int32_t>(bytes, record + 20)) + " " +
         std::to_string(ReadAt<std::int32_t>(bytes, 13764)) + " " +
         std::to_string(ReadAt<std::uint32_t>(bytes, record + 416)) + " " +
         std::to_string(ReadAt<std::uint32_t>(bytes, record + 484)));
  ::munmap(const_cast<unsigned char*>(bytes), kBlockBytes);
  ::close(fd);
}

TEST(PrismolChild, Role) {
  const std::string role = Env(kRoleVariable);
  if (role.empty()) GTEST_SKIP() << "runs only as a child of the multi-process tests";
  const std::string suffix = Env("PRISMOL_OBJECT_SUFFIX");
  const std::string argument = Env(kArgumentVariable);
  if (role == "layout") return LayoutRole(suffix, std::atoi(argument.c_str()));

  FakeCommunication fake;
  SpectrometerList list(suffix, CommunicationTable(nullptr, &fake));
  if (role == "load") {
    const SpectrometerBlock& first = list.Block().records[0];
    const std::int32_t instance = list.HandOutInstance();
    Report(std::to_string(list.Block().usageCount) + " " + std::to_string(instance) + " " +
           std::to_string(first.reference.base.kind) + " " + std::to_string(first.sample.base.kind));
  } else if (role == "reserve") {
    const std::int32_t instance = list.HandOutInstance();
    Report(std::to_string(instance) + " " + std::to_string(list.Reserve(instance, argument) ? 1 : 0));
  } else if (role == "lock") {
    Report(list.Mutex().Claim() ? "locked" : "failed");
  } else if (role == "activate") {
    // Reserves, activates and gives the reservation up: the device stays
    // activated in this process.
    const std::int32_t instance = list.HandOutInstance();
    const bool ok = list.Reserve(instance, argument) && list.Activate(instance, argument) &&
                    list.UnReserve(instance, argument);
    Report(ok ? "activated" : "failed");
  }
  HoldUntilReleased();
}

// --- parent side ----------------------------------------------------------

class MultiProcessTest : public RecordTest {
 protected:
  void SetUp() override {
    // A killed holder must not make anyone wait the full minute.
    ASSERT_TRUE(platform::SetTimingOverrides("prismol.listMutexWait=5000"));
    for (int slot = 0; slot < 4; ++slot) Enter(slot, "S" + std::to_string(slot));
  }
  void TearDown() override { platform::SetTimingOverrides(""); }
};

TEST_F(MultiProcessTest, AnotherProcessSeesTheBytesAtTheirOffsets) {
  Spectrometer record = Enter(7, "LAYOUT7");
  record.Block().ownerHandle = 0x11223344;
  list.Block().initCounter = 0x5566778;
  Child child("layout", objects.Suffix(), "7");
  const std::vector<std::string> words = Words(child.ReadLine());
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[0], "13780");
  EXPECT_EQ(words[1], std::to_string(0600));
  EXPECT_EQ(words[2], "LAYOUT7");
  EXPECT_EQ(words[3], std::to_string(0x11223344));
  EXPECT_EQ(words[4], std::to_string(0x5566778));
  EXPECT_EQ(words[5], "1");  // kind of the reference spectrum
  EXPECT_EQ(words[6], "2");  // kind of the sample spectrum
  EXPECT_EQ(child.Finish(), 0);
}

TEST_F(MultiProcessTest, ReservationsAreSeenByAllAndNumbersAreUnique) {
  const std::int32_t mine = list.HandOutInstance();
  std::vector<std::unique_ptr<Child>> children;
  for (int slot = 1; slot <= 3; ++slot) {
    children.push_back(std::make_unique<Child>("reserve", objects.Suffix(), "S" + std::to_string(slot)));
  }
  std::set<std::int32_t> numbers{mine};
  for (int slot = 1; slot <= 3; ++slot) {
    const std::vector<std::string> words = Words(children[slot - 1]->ReadLine());
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1], "1");
    const std::int32_t number = std::stoi(words[0]);
    EXPECT_TRUE(numbers.insert(number).second) << number;
    EXPECT_EQ(list.Record(slot).Block().ownerHandle, number);
    // The child's number is no right here.
    EXPECT_FALSE(list.Reserve(number, "S" + std::to_string(slot)));
    EXPECT_FALSE(list.UnReserve(number, "S" + std::to_string(slot)));
  }
  EXPECT_FALSE(list.Reserve(mine, "S2"));
  EXPECT_TRUE(list.Reserve(mine, "S0"));
  for (auto& child : children) EXPECT_EQ(child->Finish(), 0);
  // Their processes ended: their reservations count as free.
  EXPECT_TRUE(list.Reserve(mine, "S2"));
  EXPECT_EQ(list.Record(2).Block().ownerHandle, mine);
}

TEST(MultiProcess, RecordsAreBuiltByTheFirstProcessAndAgainAfterAllEnded) {
  PrivateObjects objects;
  Child first("load", objects.Suffix());
  EXPECT_EQ(first.ReadLine(), "1 1 1 2");  // usage, instance, reference kind, sample kind
  Child second("load", objects.Suffix());
  EXPECT_EQ(second.ReadLine(), "2 2 1 2");
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(second.Finish(), 0);
  Child third("load", objects.Suffix());
  EXPECT_EQ(third.ReadLine(), "1 1 1 2");
  EXPECT_EQ(third.Finish(), 0);
}

TEST_F(MultiProcessTest, AProcessKilledHoldingTheListMutexDoesNotStopTheOthers) {
  Child holder("lock", objects.Suffix());
  ASSERT_EQ(holder.ReadLine(), "locked");
  holder.Kill();
  EXPECT_EQ(list.FindBySerial("S1"), 1);
  EXPECT_TRUE(logs->Has("WARN", "initializer :: claimList -- Besitzer der Spektrometerliste beendet, Liste wird weiter benutzt"));
  Child other("reserve", objects.Suffix(), "S1");
  EXPECT_EQ(Words(other.ReadLine()).back(), "1");
  EXPECT_EQ(other.Finish(), 0);
}

TEST_F(MultiProcessTest, AReservationOfAKilledProcessIsDropped) {
  Child owner("reserve", objects.Suffix(), "S0");
  ASSERT_EQ(Words(owner.ReadLine()).back(), "1");
  const std::int32_t mine = list.HandOutInstance();
  EXPECT_FALSE(list.Reserve(mine, "S0"));
  owner.Kill();
  Child other("reserve", objects.Suffix(), "S0");
  EXPECT_EQ(Words(other.ReadLine()).back(), "1");
  EXPECT_EQ(other.Finish(), 0);
  EXPECT_TRUE(list.Reserve(mine, "S0"));
}

TEST_F(MultiProcessTest, AnEndedProcessStopsCounting) {
  EXPECT_EQ(list.UsageCount(), 1);
  Child killed("load", objects.Suffix());
  EXPECT_EQ(Words(killed.ReadLine()).front(), "2");
  killed.Kill();
  Child next("load", objects.Suffix());
  EXPECT_EQ(Words(next.ReadLine()).front(), "2");  // this process and the new one
  EXPECT_EQ(list.UsageCount(), 2);
  EXPECT_EQ(next.Finish(), 0);
  EXPECT_EQ(list.UsageCount(), 1);
  // The records were kept throughout: the list had a live user.
  EXPECT_EQ(SerialOf(list.Record(1).Block()), "S1");
  EXPECT_EQ(list.CountExit(), 0);
}

TEST_F(MultiProcessTest, ActivationBelongsToItsProcess) {
  Child activator("activate", objects.Suffix(), "S0");
  ASSERT_EQ(activator.ReadLine(), "activated");
  Spectrometer record = list.Record(0);
  EXPECT_EQ(record.Block().activated, 1);
  EXPECT_EQ(record.Block().ownerHandle, 0);
  EXPECT_FALSE(record.ActivatedHere());
  // Its handle names nothing in this process.
  EXPECT_EQ(list.FindByHandle(fake.activateHandle, kUsb2Communication), kNoSlot);
  const std::int32_t mine = list.HandOutInstance();
  logs->Clear();
  EXPECT_FALSE(list.Reserve(mine, "S0"));
  EXPECT_TRUE(logs->Has("WARN", FormatLogText("reserve -- Spektrometer S0 konnte nicht reserviert werden, Besitzer=0, "
                                              "Reservierender Prozess %d", mine)));
  EXPECT_FALSE(record.Deactivate(mine));
  EXPECT_TRUE(logs->Has("WARN", FormatLogText("deactivate -- Spektrometer S0 konnte nicht deaktiviert werden, "
                                              "Besitzer=0, Reservierender Prozess %d", mine)));
  EXPECT_TRUE(fake.calls.empty());
  activator.Kill();
  EXPECT_TRUE(list.Reserve(mine, "S0"));
  EXPECT_EQ(record.Block().activated, 0);
  EXPECT_EQ(record.Block().hmqHandle, kNoHandle);
  EXPECT_TRUE(list.Activate(mine, "S0"));
  EXPECT_TRUE(record.ActivatedHere());
}

}  // namespace
}  // namespace prismol::testing
