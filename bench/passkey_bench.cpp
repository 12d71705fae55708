// Signing latency of the software enclave: the part of "passkey-sign" that is
// not waiting for the user (load the blob, sign one challenge).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "helper/passkey/Passkey.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"

namespace {

using namespace orvik;

// One policy shared by key generation, the recorded confirmation and every later load.
const platform::AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly, Passkey::kKeyFlags};

struct Device {
  std::filesystem::path directory;
  std::unique_ptr<platform::SoftwareEnclave> enclave;
  std::vector<uint8_t> blob;
  std::shared_ptr<platform::AuthenticationContext> context = std::make_shared<platform::AuthenticationContext>();

  // mkdtemp fills in the XXXXXX of the pattern. The device secret is kept in that folder, one
  // signing key is generated once, and its serialized form is kept as blob. The confirmation is
  // recorded in the context for the sign operation before anything is timed.
  Device() {
    char pattern[] = "/tmp/orvik-passkey-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    enclave = std::make_unique<platform::SoftwareEnclave>(
        std::make_shared<platform::DeviceSecret>((directory / "secret").string()));
    blob = (*enclave->generateSigningKey(kPolicy, nullptr).value)->dataRepresentation();
    context->recordConfirmation(kPolicy, platform::AccessOperation::useKeySign);
  }
  // Removes the folder, secret file included.
  ~Device() { std::filesystem::remove_all(directory); }
};

// Every iteration rebuilds the key from the blob before signing; compared with BM_SignLoadedKey,
// the difference is the cost of loading.
void BM_LoadAndSign(benchmark::State& state) {
  Device device;
  // The same fixed 32-byte challenge in every iteration.
  std::vector<uint8_t> challenge(32, 0x5a);
  for (auto _ : state) {
    auto key = device.enclave->loadSigningKey(device.blob, device.context);
    auto signature = (*key.value)->sign(challenge);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_LoadAndSign);

void BM_SignLoadedKey(benchmark::State& state) {
  Device device;
  // The key is loaded once, outside the loop, so only signing is timed.
  auto key = *device.enclave->loadSigningKey(device.blob, device.context).value;
  std::vector<uint8_t> challenge(32, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(key->sign(challenge));
}
BENCHMARK(BM_SignLoadedKey);

}  // namespace

BENCHMARK_MAIN();
