// The settling's bookkeeping, as one table of what was sent and what came.
// Each row is a script of the host's and the device's steps in the order
// the host saw them; the checks say what the host may conclude there.
//
// Steps:  R   an operation's inputs read sent (GetDigIn)
//         D   a data command sent (a pass or a further channel), its answer
//             16 bytes
//         W   a settings command sent (its answer the code alone)
//         S   a settling's inputs read sent
//         t   that settling's wait ran out (nothing came for its time-out)
//         F   a data command sent whose answer is a full USB read (4,102 bytes)
//         f   that answer's head came whole (a message of 4,102 bytes)
//         i   an inputs answer came (i! must count as owed, i. must not)
//         e   an error answer came (e! must count as owed, e. must not)
//         d   the head of a data answer came (its first 8 bytes)
//         r   the rest of a data answer came (8 bytes of no code)
//         p   a later piece of an answer came (3 bytes of no code)
//         h   an inputs answer cut in two (0x86, then its value 0x83)
//         ok  the awaited answer ended whole; x: it did not
// Checks: =s  settled (nothing but read answers can still come)
//         =u  unsettled
//         oN  N read answers may still come
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "spectrometer/hx110/line_settling.hpp"
#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Sender = LineSettling::Sender;
using Kind = LineSettling::Message;

const Bytes kInputsAnswer = {0x86, 0x05};
constexpr std::uint32_t kDataAnswerBytes = 16;
const Bytes kDataHead = {0x83, 0x00, 0x01, 0x00, 0x00, 0x00, 0x86, 0x05};
const Bytes kDataRest = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kErrorAnswer = {0x00, 0x03};
constexpr std::uint32_t kFullReadBytes = 4102;
// A later piece may hold any bytes, an answer code included.
const Bytes kLaterPiece = {0x86, 0x05, 0x83};

void RunScript(const std::string& script) {
  LineSettling s;
  std::istringstream steps(script);
  std::string step;
  int index = 0;
  while (steps >> step) {
    SCOPED_TRACE(testing::Message() << "step " << index++ << " '" << step << "'");
    if (step == "R") {
      s.CommandSent(command::kReadInputs, Sender::kCommand, kInputsAnswerBytes);
    } else if (step == "D") {
      s.CommandSent(command::kStartMeasure, Sender::kCommand, kDataAnswerBytes);
    } else if (step == "W") {
      s.CommandSent(command::kSetOutput, Sender::kCommand, kCodeOnlyAnswerBytes);
    } else if (step == "S") {
      s.CommandSent(command::kReadInputs, Sender::kSettling, kInputsAnswerBytes);
    } else if (step == "t") {
      s.SettlingRanOut();
    } else if (step == "F") {
      s.CommandSent(command::kStartMeasure, Sender::kCommand, kFullReadBytes);
    } else if (step == "f") {
      Bytes head(kFullReadBytes, 0x44);
      head[0] = 0x83;
      EXPECT_EQ(s.MessageCame(head), Kind::kOther);
    } else if (step[0] == 'i' || step[0] == 'e') {
      const Kind kind = s.MessageCame(step[0] == 'i' ? kInputsAnswer : kErrorAnswer);
      if (step.size() > 1) EXPECT_EQ(kind, step[1] == '!' ? Kind::kOwedReadAnswer : Kind::kOther);
    } else if (step == "d") {
      EXPECT_EQ(s.MessageCame(kDataHead), Kind::kOther);
    } else if (step == "r") {
      EXPECT_EQ(s.MessageCame(kDataRest), Kind::kOther);
    } else if (step == "p") {
      EXPECT_EQ(s.MessageCame(kLaterPiece), Kind::kOther);
    } else if (step == "h") {
      EXPECT_EQ(s.MessageCame(Bytes{0x86}), Kind::kOther);
      s.MessageCame(Bytes{0x83});  // the second half: a read answer, as a whole one
    } else if (step == "ok" || step == "x") {
      s.AnswerEnded(step == "ok");
    } else if (step == "=s") {
      EXPECT_FALSE(s.Unsettled());
    } else if (step == "=u") {
      EXPECT_TRUE(s.Unsettled());
    } else if (step[0] == 'o') {
      EXPECT_EQ(s.OwedReads(), static_cast<std::uint32_t>(std::stoul(step.substr(1))));
    } else {
      ADD_FAILURE() << "unknown step";
    }
  }
}

TEST(LineSettling, Table) {
  struct Row {
    const char* name;
    const char* script;
  };
  const Row rows[] = {
      {"answered whole: settled, nothing owed", "D d r ok =s o0 R i ok =s o0"},
      // While only reads are outstanding only read answers can come: a read
      // that fails leaves the line settled, its answer owed.
      {"a read refused owes nothing, a read lost leaves the line settled",
       "R e ok =s o0 R x =s o1 R x =s o2"},
      {"a read that took an earlier read's answer still owes its own",
       "R x o1 R i! ok =s o1 i! o0"},
      {"a host that only polls pays nothing for lost answers",
       "R x R x R x =s o3 R i! ok =s o3 R i! ok =s o3 D i! d r ok =s o0"},
      {"one read lost", "R x =s o1 D i! d r ok =s o0"},
      // A data command's head shows that every read owed before it was
      // answered or lost.
      {"reads lost before a data command whose head came are over", "R x R x o2 D d r ok =s o0"},
      {"reads lost before a short data answer", "R x R x o2 D d =s o0 x =u S i =u S i =s o1"},
      // Reads lost with nothing owed when the failed command went out: the
      // first settling whose own answer comes settles, however many were
      // lost, and the next command answered whole owes nothing.
      {"two reads lost (a pass lost in a silence, two settlings lost)",
       "D x =u S =u S =u S i =s o2 D d r ok =s o0"},
      {"three reads lost", "D x S =u S =u S =u S i =s o3 D d r ok o0"},
      {"polled reads lost in a silence", "R x =s R x =s R x =s o3 R i! ok =s o3"},
      {"a settings command lost", "W x =u S i =s o0"},
      // A pass answer late by less than the settling's time-out (it comes
      // during the first settling) or by more (during a later one).
      {"late by less than the time-out", "D x =u S d r =u i =s o0"},
      {"late by more than the time-out", "D x =u S =u S d r =u i =s o1"},
      {"late data answer, the settling's read answered after the wait", "D x S =u S d r i i =s o0"},
      // A read owed when a data command went out: a read answer then is
      // the owed one and the data may still be behind it; its head or a
      // second read answer shows the data is over.
      {"owed read before a data command whose answer is late too",
       "R x o1 D x =u S i =u d r =u i =s"},
      {"owed read before a late data command, the data lost",
       "R x o1 D x =u S i =u S i =s o1 D d r ok o0"},
      {"two owed reads before a lost data command", "R x R x o2 D x S i i =u S i =s"},
      // An error answer ahead of a data command's head may be an owed read's:
      // it is dropped from the answer and counts as that read's, never as
      // the command's own bytes.
      {"an owed read's error answer is no part of a data answer",
       "R x R x o2 D e! x =u S i =u d r =u i =s o0"},
      {"an owed read's error answer, then its late inputs answer",
       "R x R x o2 D e! i! d r ok =s o0"},
      {"an error answer beyond the owed reads is the command's own", "R x o1 D i! e. x =s o0"},
      {"a data command's own error answer with nothing owed", "D e. x =s o0"},
      // Behind a head every message is the answer's until its bytes came:
      // a piece like an inputs answer is its own (a message continuing a
      // serial frame, a piece the device sent apart).
      {"a piece like an inputs answer within the answer, a read owed", "R x o1 D d i. r ok =s o0"},
      {"a piece like an inputs answer after the time-out, the rest behind it",
       "D d x =u S i =u r =u i =s"},
      {"the rest after the time-out, then the settling's answer", "D d x =u S r i =s o0"},
      {"a short answer's rest lost: one settling more", "D d x =u S i =u S i =s o1"},
      {"a short answer's rest lost, the settlings' ends told", "D d x =u S i =u t S i =s o1"},
      {"a settling's answer after its wait ran out, the rest lost",
       "D d x =u S t i =u S t i =s o1"},
      // A rest in pieces like read answers, the first one after a pause
      // through a whole settling: the pieces of one answer come within a
      // time-out of each other, so the pieces behind it are the rest too,
      // whether the first one came within a settling or between two.
      {"a rest like read answers after a settling that ran out",
       "D d x =u S t S i =u e =u i =u i =u i =s o1"},
      {"a rest like read answers begun between two settlings",
       "D d x =u S t e =u S e =u i =u i =u i =s o1"},
      // A message behind one that filled a capacity may be the same
      // transfer's bytes beyond the answer: the settling's read stays owed
      // (its answer then comes ahead of the next command's).
      {"bytes beyond a late answer of a full read", "F x =u S f i =s o1 D i! d r ok =s o0"},
      {"data answer in pieces, the rest late", "D d x =u S p =u r i =s"},
      {"first piece lost, later pieces late", "D x =u S p =u i =s"},
      {"inputs answer in pieces ahead of an owed one", "R x o1 D x =u S h =u i =s o0"},
      {"answer with more behind it", "D d r p x =u S i =s"},
      // Between commands an inputs answer is owed only while reads are.
      {"stray inputs answer", "D d r ok i. o0"},
      {"owed answer between commands", "R x o1 i! o0 D d r ok =s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunScript(row.script);
  }
}

}  // namespace
}  // namespace spectrometer::hx110
