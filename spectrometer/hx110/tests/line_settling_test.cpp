// The settling's bookkeeping, as one table of what was sent and what came.
// Each row is a script of the host's and the device's steps in the order
// the host saw them; the checks say what the host may conclude there.
//
// Steps:  R   an operation's inputs read sent (GetDigIn)
//         D   a data command sent (a pass or a further channel)
//         S   a settling's inputs read sent
//         i   an inputs answer came (i! must count as owed, i. must not)
//         d   a data answer (or its first piece) came
//         e   an error answer came
//         p   a later piece of an answer came (bytes of no code)
//         h   one byte of an inputs answer cut in two (0x86 or its value)
//         ok  the awaited answer ended whole; x: it did not
// Checks: =s  settled (nothing but inputs answers can still come)
//         =u  unsettled
//         oN  N inputs answers may still come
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
const Bytes kDataPiece = {0x83, 0x00, 0x01, 0x00, 0x00, 0x00, 0x86, 0x05};
const Bytes kErrorAnswer = {0x00, 0x03};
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
      s.CommandSent(command::kReadInputs, Sender::kCommand);
    } else if (step == "D") {
      s.CommandSent(command::kStartMeasure, Sender::kCommand);
    } else if (step == "S") {
      s.CommandSent(command::kReadInputs, Sender::kSettling);
    } else if (step[0] == 'i') {
      const Kind kind = s.MessageCame(kInputsAnswer);
      if (step == "i!") {
        EXPECT_EQ(kind, Kind::kOwedInputsAnswer);
      } else if (step == "i.") {
        EXPECT_EQ(kind, Kind::kOther);
      }
    } else if (step == "d") {
      EXPECT_EQ(s.MessageCame(kDataPiece), Kind::kOther);
    } else if (step == "e") {
      EXPECT_EQ(s.MessageCame(kErrorAnswer), Kind::kOther);
    } else if (step == "p") {
      EXPECT_EQ(s.MessageCame(kLaterPiece), Kind::kOther);
    } else if (step == "h") {
      EXPECT_EQ(s.MessageCame(Bytes{0x86}), Kind::kOther);
      EXPECT_EQ(s.MessageCame(Bytes{0x83}), Kind::kOther);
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
      {"answered whole: settled, nothing owed", "D d ok =s o0 R i ok =s o0"},
      {"a read refused owes nothing", "R e ok =s o0 R x =u S i =s"},
      {"a read that took an earlier read's answer still owes its own",
       "R x S i =s o1 R i! ok =s o1 i! o0"},
      // Reads lost with nothing owed when the failed command went out: the
      // first settling whose own answer comes settles, however many were
      // lost, and the next command answered whole owes nothing.
      {"one read lost", "R x =u S i =s o1 D i! d ok =s o0"},
      {"two reads lost (a pass lost in a silence, two settlings lost)",
       "D x =u S =u S =u S i =s o2 D d ok =s o0"},
      {"three reads lost", "R x S =u S =u S i =s o3 D d ok o0"},
      {"polled reads lost in a silence", "R x =u S =u S =u S i =s R i ok =s"},
      // A pass answer late by less than the settling's time-out (it comes
      // during the first settling) or by more (during a later one).
      {"late by less than the time-out", "D x =u S d =u i =s o0"},
      {"late by more than the time-out", "D x =u S =u S d =u i =s o1"},
      {"late data answer, the settling's read answered after the wait", "D x S =u S d i i =s o0"},
      // A read owed when a data command went out: an inputs answer then is
      // the owed one and the data may still be behind it; its own answer or
      // a second inputs answer shows the data is over.
      {"owed read before a data command whose answer is late too",
       "R x S i =s o1 D x =u S i =u d =u i =s"},
      {"owed read before a late data command, the data lost",
       "R x S i =s o1 D x =u S i =u S i =s o1 D d ok o0"},
      {"two owed reads before a lost data command", "R x S =u S i =s o2 D x S i i =u S i =s"},
      // Answers in pieces: a command's own first piece counts, later pieces
      // and the one-byte pieces of an inputs answer do not.
      {"data answer in pieces, the rest late", "D d x =u S p =u i =s"},
      {"first piece lost, later pieces late", "D x =u S p =u i =s"},
      {"inputs answer in pieces ahead of an owed one", "R x S i =s o1 D x =u S h i =u S i =s"},
      {"answer with more behind it", "D d p x =u S i =s"},
      {"error answer, then inputs", "D e x =u S i =s"},
      // Between commands an inputs answer is owed only while reads are.
      {"stray inputs answer", "D d ok i. o0"},
      {"owed answer between commands", "R x S i =s o1 i! o0 D d ok =s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunScript(row.script);
  }
}

}  // namespace
}  // namespace spectrometer::hx110
