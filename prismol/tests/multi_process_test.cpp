// Several processes share one list: this binary run again in child roles.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/tests/child_role.hpp"
#include "platform/timing.hpp"
#include "platform/unique_fd.hpp"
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
  const std::string name = ObjectName(kBlockName, ::geteuid(), suffix);
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  struct stat info {};
  ::fstat(fd, &info);
  auto* bytes =
      static_cast<const unsigned char*>(::mmap(nullptr, kBlockBytes, PROT_READ, MAP_SHARED, fd, 0));
  const std::size_t record = 4 + static_cast<std::size_t>(slot) * 688;
  const std::string serial(reinterpret_cast<const char*>(bytes + record + 8),
                           strnlen(reinterpret_cast<const char*>(bytes + record + 8), 11));
  Report(std::to_string(info.st_size) + " " + std::to_string(info.st_mode & 0777) + " " + serial +
         " " + std::to_string(ReadAt<std::int32_t>(bytes, record + 20)) + " " +
         std::to_string(ReadAt<std::int32_t>(bytes, 13764)) + " " +
         std::to_string(ReadAt<std::uint32_t>(bytes, record + 416)) + " " +
         std::to_string(ReadAt<std::uint32_t>(bytes, record + 484)));
  ::munmap(const_cast<unsigned char*>(bytes), kBlockBytes);
  ::close(fd);
}

// What loading the list's objects gave: whether they are used, whether the
// failed creation was logged, and the lines on the standard output.
struct Loaded {
  bool used = false;
  bool logged = false;
  std::string console;
};

constexpr const char* kFailedCreation = "SharedMemory konnte nicht angelegt werden: 13";

Loaded LoadObjects(const std::string& suffix) {
  auto logs = CaptureLogs();
  Loaded loaded;
  ::testing::internal::CaptureStdout();
  {
    SharedMemory memory(suffix);
    loaded.used = memory.Ok();
  }
  loaded.console = ::testing::internal::GetCapturedStdout();
  loaded.logged = logs->Has("FATAL", kFailedCreation);
  return loaded;
}

constexpr const char* kEndOfReport = "end";

// Loads the objects and reports what it gave, the console line by line.
void ObjectsRole(const std::string& suffix) {
  platform::SetTimingOverrides("prismol.logShutdownPause=0");  // nothing is left to log at the end
  const Loaded loaded = LoadObjects(suffix);
  Report(loaded.used ? "used" : "refused");
  Report(loaded.logged ? "logged" : "not logged");
  std::istringstream lines(loaded.console);
  for (std::string line; std::getline(lines, line);) Report(line);
  Report(kEndOfReport);
}

void ChildRole() {
  const std::string role = Env(kRoleVariable);
  const std::string suffix = Env("PRISMOL_OBJECT_SUFFIX");
  const std::string argument = Env(kArgumentVariable);
  if (role == "layout") return LayoutRole(suffix, std::atoi(argument.c_str()));
  if (role == "objects") return ObjectsRole(suffix);

  FakeCommunication fake;
  SpectrometerList list(suffix, CommunicationTable(nullptr, &fake));
  if (role == "load") {
    const SpectrometerBlock& first = list.Block().records[0];
    const std::int32_t instance = list.HandOutInstance();
    Report(std::to_string(list.Block().usageCount) + " " + std::to_string(instance) + " " +
           std::to_string(first.reference.base.kind) + " " +
           std::to_string(first.sample.base.kind));
  } else if (role == "reserve") {
    const std::int32_t instance = list.HandOutInstance();
    Report(std::to_string(instance) + " " +
           std::to_string(list.Reserve(instance, argument) ? 1 : 0));
  } else if (role == "lock") {
    Report(list.Mutex().Claim() ? "locked" : "failed");
  } else if (role == "instances") {
    // Two instance numbers of this account's list, and who owns its block.
    const std::int32_t first = list.HandOutInstance();
    const std::int32_t second = list.HandOutInstance();
    struct stat info {};
    const std::string block = "/dev/shm" + ObjectName(kBlockName, ::geteuid(), suffix);
    const bool owned = ::stat(block.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
                       (info.st_mode & 0777) == 0600;
    Report(std::to_string(::geteuid()) + " " + std::to_string(first) + " " +
           std::to_string(second) + " " + (list.Ok() && owned ? "own" : "not-own"));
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
[[maybe_unused]] const bool kChildRoleRegistered = platform::testing::RegisterChildRole(
    "PrismolChild", "Role", kRoleVariable, &ChildRole, __FILE__, __LINE__);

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
    children.push_back(
        std::make_unique<Child>("reserve", objects.Suffix(), "S" + std::to_string(slot)));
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
  EXPECT_TRUE(logs->Has("WARN",
                        "initializer :: claimList -- Besitzer der Spektrometerliste beendet, Liste "
                        "wird weiter benutzt"));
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
  EXPECT_TRUE(logs->Has(
      "WARN",
      FormatLogText("reserve -- Spektrometer S0 konnte nicht reserviert werden, Besitzer=0, "
                    "Reservierender Prozess %d",
                    mine)));
  EXPECT_FALSE(record.Deactivate(mine));
  EXPECT_TRUE(logs->Has(
      "WARN", FormatLogText("deactivate -- Spektrometer S0 konnte nicht deaktiviert werden, "
                            "Besitzer=0, Reservierender Prozess %d",
                            mine)));
  EXPECT_TRUE(fake.calls.empty());
  activator.Kill();
  EXPECT_TRUE(list.Reserve(mine, "S0"));
  EXPECT_EQ(record.Block().activated, 0);
  EXPECT_EQ(record.Block().hmqHandle, kNoHandle);
  EXPECT_TRUE(list.Activate(mine, "S0"));
  EXPECT_TRUE(record.ActivatedHere());
}

// --- objects of one user ----------------------------------------------------

// Makes an object of the list by hand with `mode` (exactly) and `owner`.
bool MakeObject(const std::string& name, mode_t mode, uid_t owner) {
  platform::UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  return fd.Valid() && ::fchmod(fd.Get(), mode) == 0 &&
         (owner == ::geteuid() || ::fchown(fd.Get(), owner, -1) == 0);
}

std::string ShmPath(const char* base, uid_t user, const std::string& suffix) {
  return "/dev/shm" + ObjectName(base, user, suffix);
}

std::optional<Account> Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid};
}

TEST(SharedObjects, NamesCarryTheUsersIdBeforeTheSuffix) {
  EXPECT_EQ(ObjectName(kBlockName, 1000, "_t1"), "/PrismolMemory.1000_t1");
  EXPECT_EQ(ObjectName(kCompanionName, 0, ""), "/SpektrometerListMutex.0");
}

TEST(SharedObjects, NewObjectsGetMode0600WhateverTheUmask) {
  PrivateObjects objects;
  const mode_t previous = ::umask(0);
  {
    SharedMemory memory(objects.Suffix());
    ASSERT_TRUE(memory.Ok());
    for (const char* base : {kBlockName, kCompanionName}) {
      struct stat info {};
      ASSERT_EQ(::stat(ShmPath(base, ::geteuid(), objects.Suffix()).c_str(), &info), 0) << base;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << base;
      EXPECT_EQ(info.st_uid, ::geteuid()) << base;
    }
  }
  ::umask(previous);
}

// Loads the objects of `suffix` in a child running as `account`, or in
// this process.
Loaded LoadAs(const std::optional<Account>& account, const std::string& suffix) {
  if (!account.has_value()) return LoadObjects(suffix);
  Child child("objects", suffix, "", account);
  Loaded loaded;
  loaded.used = child.ReadLine() == "used";
  loaded.logged = child.ReadLine() == "logged";
  for (std::string line = child.ReadLine(); !line.empty() && line != kEndOfReport;
       line = child.ReadLine())
    loaded.console += line + "\n";
  EXPECT_EQ(child.Finish(), 0);
  return loaded;
}

// Objects of the list's name made beforehand for the user `self` (by this
// process, which may give them to `other`), loaded as `account` (nobody:
// this process when empty).  One that another account owns or that others
// may open is refused as a failed creation is, with a line naming it,
// also where this user may not even open it; one that belongs to this
// user alone is used.
void ExpectPremadeObjects(uid_t self, std::optional<uid_t> other,
                          const std::optional<Account>& account) {
  const struct {
    const char* base;
    mode_t mode;
    bool foreignOwner;
    bool used;
  } cases[] = {
      {kBlockName, 0666, false, false}, {kBlockName, 0640, false, false},
      {kBlockName, 0602, false, false}, {kCompanionName, 0660, false, false},
      {kBlockName, 0600, true, false},  {kCompanionName, 0600, true, false},
      {kBlockName, 0644, true, false},  {kCompanionName, 0666, true, false},
      {kBlockName, 0600, false, true},  {kCompanionName, 0600, false, true},
  };
  for (const auto& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    const std::string at = "user " + std::to_string(self) + ", " + c.base + " " + mode +
                           (c.foreignOwner ? " foreign" : "");
    if (c.foreignOwner && !other.has_value()) {
      std::cout << "skipped without root: " << at << "\n";
      continue;
    }
    PrivateObjects objects;
    const uid_t owner = c.foreignOwner ? *other : self;
    const std::string name = ObjectName(c.base, self, objects.Suffix());
    ASSERT_TRUE(MakeObject(name, c.mode, owner)) << at;
    const Loaded loaded = LoadAs(account, objects.Suffix());
    struct stat info {};
    ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &info), 0) << at;
    SharedMemory::Unlink(objects.Suffix(), self);
    EXPECT_EQ(loaded.used, c.used) << at;
    if (c.used) {
      EXPECT_EQ(loaded.console, "") << at;
      EXPECT_EQ(info.st_size,
                static_cast<off_t>(std::string(c.base) == kBlockName ? kBlockBytes
                                                                     : sizeof(CompanionBlock)));
      continue;
    }
    EXPECT_EQ(loaded.console, std::string(kFailedCreation) + "\nSharedMemory /dev/shm" + name +
                                  " abgelehnt: Besitzer " + std::to_string(owner) + ", Modus " +
                                  mode + " (erwartet Besitzer " + std::to_string(self) +
                                  ", Modus 0600)\n")
        << at;
    EXPECT_TRUE(loaded.logged) << at;
    // The refused object is left as it was: neither resized nor changed.
    EXPECT_EQ(info.st_size, 0) << at;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << at;
    EXPECT_EQ(info.st_uid, owner) << at;
  }
}

TEST(SharedObjects, AnObjectOthersMayOpenOrOwnIsRefused) {
  const std::optional<Account> nobody = Nobody();
  const bool root = ::geteuid() == 0 && nobody.has_value();
  ExpectPremadeObjects(::geteuid(), root ? std::optional<uid_t>(nobody->user) : std::nullopt,
                       std::nullopt);
}

// The same objects met by a user that is not root, which may not open
// another account's object at all: nobody, with root's objects for it.
TEST(SharedObjects, AnObjectOthersMayOpenOrOwnIsRefusedForAnotherUser) {
  const std::optional<Account> nobody = Nobody();
  if (::geteuid() != 0 || !nobody.has_value()) GTEST_SKIP() << "needs root and the account nobody";
  ExpectPremadeObjects(nobody->user, ::geteuid(), nobody);
}

// Two accounts use the bridge at the same time: each has its own objects,
// list and instance numbers from 1.
TEST(SharedObjects, TwoAccountsEachHaveTheirOwnList) {
  const std::optional<Account> nobody = Nobody();
  if (::geteuid() != 0 || !nobody.has_value()) GTEST_SKIP() << "needs root and the account nobody";
  PrivateObjects objects;
  Child other("instances", objects.Suffix(), "", nobody);
  EXPECT_EQ(other.ReadLine(), std::to_string(nobody->user) + " 1 2 own");
  // While it holds its list, this account starts its own from 1 too.
  Child mine("instances", objects.Suffix());
  EXPECT_EQ(mine.ReadLine(), "0 1 2 own");
  Child second("instances", objects.Suffix(), "", nobody);
  EXPECT_EQ(second.ReadLine(), std::to_string(nobody->user) + " 3 4 own");
  EXPECT_EQ(other.Finish(), 0);
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_EQ(mine.Finish(), 0);
  SharedMemory::Unlink(objects.Suffix(), nobody->user);
}

}  // namespace
}  // namespace prismol::testing
