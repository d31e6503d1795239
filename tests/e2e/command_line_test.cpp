// The command line is judged before any X connection: every unusable line gets
// the same answer whether DISPLAY is unset or names a live server, and a usable
// one with a display number no screen has gets "no-screen" instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

enum class Reading { usage, accepted };

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // "PARENT" stands for this test's own pid
  Reading reading;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

// XIDs never use the top three bits, so these display numbers are no output's.
const std::vector<CommandLineCase> CASES = {
    {"NoArgument", {}, Reading::usage},
    {"OneArgument", {"5"}, Reading::usage},
    {"DisplayZero", {"0", "PARENT"}, Reading::usage},
    {"DisplayMinusZero", {"-0", "PARENT"}, Reading::usage},
    {"ParentOne", {"5", "1"}, Reading::usage},
    {"ParentZero", {"5", "0"}, Reading::usage},
    {"ParentNegative", {"5", "-5"}, Reading::usage},
    {"MinusZeroDisplayWithParentOne", {"-0", "1"}, Reading::usage},
    {"DisplayLeadingSpace", {" 5", "PARENT"}, Reading::usage},
    {"DisplayTrailingLetter", {"5x", "PARENT"}, Reading::usage},
    {"DisplayHexPrefix", {"0x10", "PARENT"}, Reading::usage},
    {"DisplayEmpty", {"", "PARENT"}, Reading::usage},
    {"DisplayLonePlus", {"+", "PARENT"}, Reading::usage},
    {"DisplayBeyond32Bits", {"4294967296", "PARENT"}, Reading::usage},
    {"ParentBeyond32Bits", {"5", "2147483648"}, Reading::usage},
    {"FlagInPlaceOfDisplay", {"--fake", "5", "PARENT"}, Reading::usage},
    {"ParentEmpty", {"5", ""}, Reading::usage},
    {"LargestDisplayAndPlusTwoParent", {"4294967295", "+2"}, Reading::accepted},
    {"PlusDisplay", {"+5", "PARENT"}, Reading::accepted},
    {"LeadingZerosDisplay", {"0004294967295", "PARENT"}, Reading::accepted},
    {"LargestParent", {"4294967295", "2147483647"}, Reading::accepted},
    {"FlagsFakeThenHidden", {"4294967295", "PARENT", "--fake", "--hidden"}, Reading::accepted},
    {"FlagsHiddenThenFake", {"4294967295", "PARENT", "--hidden", "--fake"}, Reading::accepted},
    {"CapitalisedFlagIgnored", {"4294967295", "PARENT", "--Fake"}, Reading::accepted},
    {"ExtraArgumentIgnored", {"4294967295", "PARENT", "extra"}, Reading::accepted},
    // The questions a person asks are answered only when they stand alone.
    {"VersionBeforeNumbers", {"--version", "5", "PARENT"}, Reading::usage},
    {"VersionWithHelp", {"--help", "--version"}, Reading::usage},
    {"VersionCapitalised", {"--Version"}, Reading::usage},
    {"HelpShortForm", {"-h"}, Reading::usage},
    {"VersionAfterNumbersIgnored", {"4294967295", "PARENT", "--version"}, Reading::accepted},
};

std::vector<std::string> withParent(std::vector<std::string> args) {
  for (std::string& arg : args)
    if (arg == "PARENT") arg = std::to_string(getpid());
  return args;
}

// Runs one case and checks that stdout is exactly the one "failed" line and
// the exit status matches it.
void expectAnswer(const CommandLineCase& c, const std::vector<std::string>& environment) {
  const bool usage = c.reading == Reading::usage;
  const nlohmann::json expected = {{"e", "failed"}, {"why", usage ? "usage" : "no-screen"}};

  StageProcess stage(withParent(c.args), environment);
  stage.closeStdin();
  EXPECT_EQ(stage.waitExit(), ExitStatus::exited(usage ? 2 : 3));
  const auto event = stage.nextEvent();
  ASSERT_TRUE(event.has_value()) << "no event on stdout";
  EXPECT_EQ(*event, expected);
  const auto extra = stage.nextLine();
  EXPECT_FALSE(extra.has_value()) << "a further stdout line: " << *extra;
  EXPECT_TRUE(stage.stdoutDone());
}

std::string caseName(const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; }

class CommandLineWithoutDisplay : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineWithoutDisplay, AnswersBeforeAnyConnection) {
  expectAnswer(GetParam(), environmentWith("DISPLAY", std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineWithoutDisplay, testing::ValuesIn(CASES), caseName);

// A person at a terminal, or a packager, gets a plain answer on stdout and
// status 0, and no event; nothing else is started.
TEST(CommandLineQuery, VersionAndHelpAloneAnswerOnStdout) {
  const struct {
    const char* arg;
    std::string firstLine;
    bool oneLine;  // else a line for each argument follows
  } queries[] = {
      {"--version", "wrenmoor-stage " WRENMOOR_VERSION, true},
      {"--help", "usage: wrenmoor-stage <displayID> <parentPID> [--fake] [--hidden]", false},
  };
  for (const auto& query : queries) {
    SCOPED_TRACE(query.arg);
    StageProcess stage({query.arg}, environmentWith("DISPLAY", std::nullopt));
    stage.closeStdin();
    EXPECT_EQ(stage.waitExit(), ExitStatus::exited(0));
    std::vector<std::string> lines;
    while (const auto line = stage.nextLine()) lines.push_back(*line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), query.firstLine);
    if (query.oneLine)
      EXPECT_EQ(lines.size(), 1u);
    else
      EXPECT_GT(lines.size(), 10u);
    EXPECT_TRUE(stage.stderrLines().empty());
  }
}

class CommandLineOnLiveServer : public testing::TestWithParam<CommandLineCase> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<Xvfb> server_;
};

std::unique_ptr<Xvfb> CommandLineOnLiveServer::server_;

TEST_P(CommandLineOnLiveServer, AnswersTheSame) {
  ASSERT_NE(server_, nullptr);
  expectAnswer(GetParam(), server_->environment());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineOnLiveServer, testing::ValuesIn(CASES), caseName);

}  // namespace
}  // namespace wrenmoor::e2e
