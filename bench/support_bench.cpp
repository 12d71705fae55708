// Queue hop latency and JSON line handling.
#include "support/Json.h"
#include "support/Queue.h"
#include "support/Semaphore.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvik::support;

// Round trip: submit from this thread, wait until the block has run.
void BM_SerialQueueSyncHop(benchmark::State& state) {
  SerialQueue queue("bench-sync");
  for (auto _ : state) queue.sync([] {});
}
BENCHMARK(BM_SerialQueueSyncHop);

// One-way hop: async submission, signalled back through a semaphore.
void BM_SerialQueueAsyncHop(benchmark::State& state) {
  SerialQueue queue("bench-async");
  Semaphore done;
  for (auto _ : state) {
    queue.async([&] { done.signal(); });
    done.wait();
  }
}
BENCHMARK(BM_SerialQueueAsyncHop);

void BM_ParseAndDumpRequestLine(benchmark::State& state) {
  const std::string line = R"({"id":"5F1C2A7E-9B3D-4C1E-8A2B-6D4E3F2A1B0C","cmd":"app-type","pid":4242,)"
                           R"("text":"Grüße aus Köln","element":{"path":[0,3,1,7]}})";
  for (auto _ : state) {
    auto value = parseJson(line);
    benchmark::DoNotOptimize(dumpCompact(*value));
  }
}
BENCHMARK(BM_ParseAndDumpRequestLine);

}  // namespace

BENCHMARK_MAIN();
