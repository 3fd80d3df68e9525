/*
 * Turns the command line into a StressOptions, checking each number against its range before
 * storing it. Parsing stops at the first bad argument with a message in the caller's buffer, and
 * options read before it stay set. An option given twice keeps its last value.
 */
#include "stress_options.h"

#include <cstdio>
#include <cwchar>

namespace tacemo::stress {
namespace {

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The whole text must
// be used up, so "12abc" is refused, and *value is written only on success.
bool ParseNumber(const wchar_t* text, ULONGLONG maximum, ULONGLONG* value) {
  if (!text || !*text) return false;
  wchar_t* end = nullptr;
  const ULONGLONG parsed = wcstoull(text, &end, 0);
  if (!end || *end != L'\0' || parsed > maximum) return false;
  *value = parsed;
  return true;
}

}  // namespace

// The defaults and exit codes are written out here by hand and must be kept in step with
// StressOptions and the kExit constants.
const char kStressUsage[] =
    "usage: tacemo-stress [--ops N] [--seed S] [--graphs G] [--watchdog-ms T] [--verbose]\n"
    "\n"
    "Drives Velostra Tacemo renderers (Tacemo.ax beside this program) from a graph\n"
    "thread, an upstream streaming thread and a flushing thread at once, with seeded\n"
    "random operations, and checks after each one that nothing hangs, no sample is\n"
    "lost or released twice, EC_COMPLETE comes once per stream and never after a\n"
    "stop, no event follows leaving the graph, the timer resolution is restored and\n"
    "nothing leaks.\n"
    "\n"
    "  --ops N          operations per renderer over its three threads (default 10000)\n"
    "  --seed S         the seed of the operations (default: from the time, printed)\n"
    "  --graphs G       renderers driven at once, each with its own threads (default 1)\n"
    "  --watchdog-ms T  a call taking longer is a hang (default 20000)\n"
    "  --verbose        report every renderer's round checks\n"
    "\n"
    "Exit status: 0 when every figure is 0, 1 when a check failed, 2 for a hang,\n"
    "3 for a crash, 4 for bad arguments or a failed set-up.\n";

HRESULT ParseStressOptions(int argc, wchar_t** argv, StressOptions* options, char* error,
                           size_t errorSize) {
  for (int i = 0; i < argc; ++i) {
    const wchar_t* argument = argv[i];
    // Null after the last argument. ParseNumber refuses null, so a trailing "--ops" gets the same
    // message as a bad count.
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    ULONGLONG number = 0;
    if (wcscmp(argument, L"--help") == 0 || wcscmp(argument, L"-h") == 0) {
      // Parsing goes on, so a bad argument after --help still makes the call fail.
      options->help = true;
    } else if (wcscmp(argument, L"--verbose") == 0) {
      options->verbose = true;
    } else if (wcscmp(argument, L"--ops") == 0) {
      // ParseNumber checks only the upper limit, so 0 is turned down here.
      if (!ParseNumber(value, 100000000, &number) || number == 0) {
        snprintf(error, errorSize, "--ops takes a count from 1 to 100000000");
        return E_INVALIDARG;
      }
      options->operations = static_cast<ULONG>(number);
      // Steps over the value, which would otherwise be read as the next argument and refused as
      // unknown.
      ++i;
    } else if (wcscmp(argument, L"--seed") == 0) {
      if (!ParseNumber(value, ~0ULL, &number)) {
        snprintf(error, errorSize, "--seed takes a whole number");
        return E_INVALIDARG;
      }
      options->seed = number;
      // Lets any number be asked for, even one equal to the default, without being replaced by a
      // seed from the time.
      options->seedGiven = true;
      ++i;
    } else if (wcscmp(argument, L"--graphs") == 0) {
      // Each renderer has three threads of its own: a 32-bit process runs out
      // of threads near 600.
      if (!ParseNumber(value, 128, &number) || number == 0) {
        snprintf(error, errorSize, "--graphs takes a count from 1 to 128");
        return E_INVALIDARG;
      }
      options->graphs = static_cast<ULONG>(number);
      ++i;
    } else if (wcscmp(argument, L"--watchdog-ms") == 0) {
      if (!ParseNumber(value, 3600000, &number) || number < 100) {
        snprintf(error, errorSize, "--watchdog-ms takes milliseconds from 100 to 3600000");
        return E_INVALIDARG;
      }
      options->watchdogMs = static_cast<DWORD>(number);
      ++i;
    } else {
      snprintf(error, errorSize, "unknown argument '%ls'", argument);
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

}  // namespace tacemo::stress
