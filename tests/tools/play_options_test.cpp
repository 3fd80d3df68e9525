// The player's command line and its test hooks, parsed in the process: what
// each option sets, the line each mistake gets, and --help drawn from the same
// table as the parse.

#include "play_options.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_hooks.h"

namespace tacemo::play {
namespace {

// Feeds argument lists and hook strings straight to the two parsers and compares the structs and
// error texts they fill. Parse stands in for the process start: it builds an argv, calls
// ParseOptions and returns outcome, options and error together in a Parsed. The mistake tests walk
// tables of input and expected text, so a new error case is one more row. The error texts are
// compared whole, so rewording a message means changing its row here too.
struct Parsed {
  ParseOutcome outcome;
  PlayOptions options;
  std::wstring error;
};

// Takes the list by value because it is changed: the program name goes in at index 0, so
// Parse({L"-h"}) passes a count of 2.
Parsed Parse(std::vector<std::wstring> args) {
  args.insert(args.begin(), L"tacemo-play.exe");
  std::vector<wchar_t*> argv;
  // Runs after the insert, which can move the strings, and by reference, since a pointer into a
  // loop copy would dangle.
  for (std::wstring& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  parsed.outcome =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options, &parsed.error);
  return parsed;
}

TEST(PlayOptionsTest, EachSpellingSetsItsOption) {
  // --pause is there because --pause-at is refused without it, and the stop of 3 lies after the
  // start of 1.5 for the same reason.
  const Parsed parsed =
      Parse({L"-q", L"--json", L"--start=1.5", L"--stop", L"3", L"--loop", L"2", L"--from0",
             L"names", L"--jobs=4", L"--pause", L"1", L"--pause-at", L"2", L"--", L"--json"});
  ASSERT_EQ(ParseOutcome::kRun, parsed.outcome) << parsed.error;
  const PlayOptions& options = parsed.options;
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.json);
  // An option left unset reads as -1 here, so it fails the comparison instead of throwing.
  EXPECT_EQ(1.5, options.startSeconds.value_or(-1));
  EXPECT_EQ(3, options.stopSeconds.value_or(-1));
  EXPECT_EQ(2, options.loops);
  ASSERT_EQ(1u, options.lists.size());
  EXPECT_TRUE(options.lists[0].nulSeparated);
  EXPECT_EQ(4, options.jobs);
  EXPECT_EQ(2, options.pauseAtSeconds.value_or(-1));
  // A count of 1 also shows that separate values such as "3" and "names" went to their options and
  // not to the files.
  ASSERT_EQ(1u, options.files.size());
  EXPECT_EQ(L"--json", options.files[0]);  // after --, a file
}

TEST(PlayOptionsTest, EachMistakeHasItsLine) {
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    const wchar_t* error;
  };
  // A long flag with a value gets its own message, while -q=1 is reported whole as an unknown
  // option. 65 is one past the upper bound for --jobs.
  const Case cases[] = {
      {"Unknown", {L"--colour"}, L"unknown option --colour (see --help)"},
      {"FlagWithValue", {L"-q=1"}, L"unknown option -q=1 (see --help)"},
      {"LongFlagWithValue", {L"--json=yes"}, L"--json takes no value"},
      {"MissingValue", {L"--loop"}, L"--loop needs a value"},
      {"BadSeconds",
       {L"--timeout", L"-1"},
       L"--timeout needs a time in seconds of 0 or more, not '-1'"},
      {"BadRate", {L"--rate=0"}, L"--rate needs a factor above 0 and up to 100, not '0'"},
      {"TooManyJobs", {L"--jobs", L"65"}, L"--jobs needs a whole number from 1 to 64, not '65'"},
      {"StopBeforeStart", {L"--start", L"2", L"--stop", L"1"}, L"--stop must come after --start"},
      {"PauseAtAlone", {L"--pause-at", L"1"}, L"--pause-at needs --pause (how long to pause)"},
      {"FastAndLate",
       {L"--fail-on-late", L"--fast"},
       L"--fail-on-late needs the reference clock, which --fast removes"},
      {"OldTestHook",
       {L"--test-start-late", L"1"},
       L"unknown option --test-start-late (see --help)"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; the EXPECT checks then let the remaining rows run.
    SCOPED_TRACE(c.name);
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(ParseOutcome::kError, parsed.outcome);
    EXPECT_EQ(c.error, parsed.error);
  }
}

TEST(PlayOptionsTest, HelpListsEveryOptionItParsesButTheHiddenOnes) {
  const std::wstring help = UsageText();
  // The leading line break ties each entry to the start of a line, so a mention inside another
  // option's description does not count.
  for (const wchar_t* listed :
       {L"\n  --from LIST       also", L"\n  -q, --quiet       no", L"\n  -h, --help        this",
        L"\n  --pause-at SECONDS  where", L"\n  --timeline FILE.csv  a CSV"}) {
    EXPECT_NE(std::wstring::npos, help.find(listed)) << listed;
  }
  // "--test-" is a prefix, so one search covers every option that begins with it.
  for (const wchar_t* hidden : {L"--arch", L"--batch-worker", L"--test-"}) {
    EXPECT_EQ(std::wstring::npos, help.find(hidden)) << hidden;
  }
  EXPECT_EQ(ParseOutcome::kHelp, Parse({L"-h"}).outcome);
  EXPECT_EQ(ParseOutcome::kVersion, Parse({L"--version"}).outcome);
}

TEST(PlayTestHooksTest, PairsSetTheirHooks) {
  TestHooks hooks;
  std::wstring error;
  ASSERT_TRUE(ParseTestHooks(L"bar-columns=30,start-late=0.25,worker-files=2", &hooks, &error))
      << error;
  EXPECT_EQ(30, hooks.barColumns);
  EXPECT_EQ(0.25, hooks.startLateSeconds.value_or(-1));
  EXPECT_EQ(2, hooks.workerFiles);
  // A fresh struct, as the first already holds 30 and 0.25. Zero columns can mean unset because
  // the parser refuses bar-columns=0.
  TestHooks none;
  EXPECT_TRUE(ParseTestHooks(L"", &none, &error));
  EXPECT_EQ(0, none.barColumns);
  EXPECT_FALSE(none.startLateSeconds);
}

TEST(PlayTestHooksTest, AMalformedValueIsNamed) {
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* error;
  };
  // "worker-files=" has a name and an equals sign, so it passes the NAME=VALUE check and fails on
  // its value instead.
  const Case cases[] = {
      {"NoEquals", L"bar-columns", L"TACEMO_PLAY_TEST: 'bar-columns' is not NAME=VALUE"},
      {"NoName", L"=3", L"TACEMO_PLAY_TEST: '=3' is not NAME=VALUE"},
      {"EmptyPair", L"bar-columns=3,,start-late=1", L"TACEMO_PLAY_TEST: '' is not NAME=VALUE"},
      {"Unknown", L"colour=red",
       L"TACEMO_PLAY_TEST: no hook 'colour' (bar-columns, start-late, worker-files)"},
      {"ZeroColumns", L"bar-columns=0",
       L"TACEMO_PLAY_TEST: bar-columns needs a whole number of at least 1, not '0'"},
      {"Seconds", L"start-late=soon",
       L"TACEMO_PLAY_TEST: start-late needs a time in seconds of 0 or more, not 'soon'"},
      {"WorkerFiles", L"worker-files=",
       L"TACEMO_PLAY_TEST: worker-files needs a whole number of at least 1, not ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHooks hooks;
    std::wstring error;
    EXPECT_FALSE(ParseTestHooks(c.text, &hooks, &error));
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
}  // namespace tacemo::play
