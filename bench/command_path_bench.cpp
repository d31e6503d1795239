// The command path on the main thread: bytes from standard input through the
// line cutter and the decoder to a typed command, and ("dispatched/…") on to
// the real stage on the simulated platform.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_json.h"
#include "host/line_cutter.h"
#include "host/stdin_reader.h"
#include "platform/sim/sim_platform.h"
#include "stage/startup.h"

namespace wrenmoor {
namespace {

constexpr std::size_t CHUNK = StdinReader::CHUNK_SIZE;

std::string pointerLines(std::string_view keys, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += "{\"t\":\"pointer\",\"on\":true,\"x\":" + std::to_string(100 + i % 1700) +
             ".5,\"y\":" + std::to_string(50 + i % 900) + ".25";
    bytes += keys;
    bytes += "}\n";
  }
  return bytes;
}

// Many small lines, handed over in reads of the reader's chunk size.
void pointerStream(benchmark::State& state, std::string_view extraKeys) {
  const int linesPerRound = 10000;
  const std::string bytes = pointerLines(extraKeys, linesPerRound);
  std::size_t decoded = 0;
  LineCutter cutter([&](std::string_view line) {
    auto command = decodeCommand(line);
    decoded += command.has_value();
    benchmark::DoNotOptimize(command);
  });
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) cutter.append(std::string_view(bytes).substr(at, CHUNK));
  }
  if (decoded != std::size_t(linesPerRound) * state.iterations()) state.SkipWithError("a line did not decode");
  state.SetItemsProcessed(std::int64_t(linesPerRound) * state.iterations());
  state.SetBytesProcessed(std::int64_t(bytes.size()) * state.iterations());
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Times `work` alone: wall time as the iteration's time, and the thread's CPU
// time (what the work itself costs, whatever else the machine runs) as cpu_ms.
template <typename Work>
void timeOnce(benchmark::State& state, Work&& work) {
  const auto wallBegin = std::chrono::steady_clock::now();
  const double cpuBegin = threadCpuSeconds();
  work();
  const double cpu = threadCpuSeconds() - cpuBegin;
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBegin).count());
  state.counters["cpu_ms"] = cpu * 1e3;
}

// One huge line arrives in chunks; the chunk with its LF is the one task that
// holds the main thread longest (appending, cutting, decoding, destroying).
void hugeLine(benchmark::State& state, const std::string& line) {
  const std::string bytes = line + "\n";
  const std::size_t lastChunk = (bytes.size() - 1) / CHUNK * CHUNK;
  for (auto _ : state) {
    std::size_t decoded = 0;
    LineCutter cutter([&](std::string_view cut) { decoded += decodeCommand(cut).has_value(); });
    for (std::size_t at = 0; at < lastChunk; at += CHUNK) cutter.append(std::string_view(bytes).substr(at, CHUNK));
    timeOnce(state, [&] { cutter.append(std::string_view(bytes).substr(lastChunk)); });
    state.counters["commands"] = double(decoded);
  }
}

// A line decoded directly, for inputs that the cutter's cap would not let through.
void decodeOnly(benchmark::State& state, const std::string& line) {
  for (auto _ : state) timeOnce(state, [&] { benchmark::DoNotOptimize(decodeCommand(line)); });
}

// Window numbers of eight digits in no order (a fixed seed), about 1 MiB.
std::string stageWithExclusions(std::size_t count) {
  std::vector<std::uint32_t> windows(count);
  for (std::size_t i = 0; i < count; ++i) windows[i] = std::uint32_t(10000000 + i * 7);
  std::shuffle(windows.begin(), windows.end(), std::mt19937(7));
  std::string line = "{\"t\":\"stage\",\"pic\":{\"x\":10,\"y\":20,\"width\":640,\"height\":480},\"exclude\":[";
  for (std::uint32_t window : windows) line += std::to_string(window) + ",";
  line.back() = ']';
  return line + "}";
}

std::string nestedObjects(std::size_t depth) {
  std::string line;
  for (std::size_t i = 0; i < depth; ++i) line += "{\"a\":";
  return line;
}

// A stage playing the simulated picture on a 1920 × 1080 display, its events
// thrown away.
class PlayingStage {
 public:
  PlayingStage() : sink_(::open("/dev/null", O_WRONLY | O_CLOEXEC)), out_(sink_) {
    sim_.windows().setScreens({{DISPLAY_ID, {0, 0, 1920, 1080}, 1}});
    stage_ = startUp({.displayID = DISPLAY_ID, .parentPID = sim_.process().parentPid(), .fake = true}, sim_.platform(),
                     out_);
    cutter_.emplace(commandCutter(*stage_));
    take("{\"t\":\"stage\",\"pic\":{\"x\":10,\"y\":20,\"width\":640,\"height\":480}}\n");
    sim_.queue().advance(Seconds{1});
  }
  ~PlayingStage() { ::close(sink_); }
  void take(std::string_view bytes) { cutter_->append(bytes); }

 private:
  static constexpr DisplayId DISPLAY_ID{7};
  int sink_;
  SimPlatform sim_;
  EventWriter out_;
  std::unique_ptr<Stage> stage_;
  std::optional<LineCutter> cutter_;
};

void dispatchedPointers(benchmark::State& state) {
  const int linesPerRound = 10000;
  const std::string bytes = pointerLines("", linesPerRound);
  PlayingStage stage;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) stage.take(std::string_view(bytes).substr(at, CHUNK));
  }
  state.SetItemsProcessed(std::int64_t(linesPerRound) * state.iterations());
}

void dispatchedHugeLine(benchmark::State& state, const std::string& line) {
  const std::string bytes = line + "\n";
  const std::size_t lastChunk = (bytes.size() - 1) / CHUNK * CHUNK;
  PlayingStage stage;
  for (auto _ : state) {
    for (std::size_t at = 0; at < lastChunk; at += CHUNK) stage.take(std::string_view(bytes).substr(at, CHUNK));
    timeOnce(state, [&] { stage.take(std::string_view(bytes).substr(lastChunk)); });
  }
}

void registerAll() {
  benchmark::RegisterBenchmark("pointer_lines/on_x_y", pointerStream, "");
  benchmark::RegisterBenchmark("pointer_lines/all_keys", pointerStream,
                               ",\"size\":1.5,\"fill\":\"rgba(0, 0, 0, 1)\",\"outline\":\"rgba(255, 255, 255, 0.9)\"");

  const std::string exclusions = stageWithExclusions(110000);
  const std::string brackets(LineCutter::LINE_CAP - 1, '[');
  // An object first, so that the decoder cannot give up at the first byte.
  const std::string head = "{\"t\":\"leave\",\"x\":";
  const std::string bracketsInObject = head + std::string(LineCutter::LINE_CAP - 1 - head.size(), '[');
  const std::string cappedObjects = nestedObjects(LineCutter::LINE_CAP / 5);
  const std::string deepObjects = nestedObjects(500000);
  auto worstOf = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Repetitions(25)->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    b->ReportAggregatesOnly(true);
  };
  worstOf(benchmark::RegisterBenchmark("huge_line/stage_110000_exclusions", hugeLine, exclusions));
  worstOf(benchmark::RegisterBenchmark("huge_line/1048575_open_brackets", hugeLine, brackets));
  worstOf(benchmark::RegisterBenchmark("huge_line/object_then_open_brackets", hugeLine, bracketsInObject));
  worstOf(benchmark::RegisterBenchmark("huge_line/209715_open_objects", hugeLine, cappedObjects));
  worstOf(benchmark::RegisterBenchmark("decode_only/500000_open_objects", decodeOnly, deepObjects));
  benchmark::RegisterBenchmark("dispatched/pointer_lines", dispatchedPointers);
  worstOf(benchmark::RegisterBenchmark("dispatched/stage_110000_exclusions", dispatchedHugeLine, exclusions));
}

}  // namespace
}  // namespace wrenmoor

int main(int argc, char** argv) {
  wrenmoor::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
