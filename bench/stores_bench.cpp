// The Linux desktop's stores on a headless desktop of the bench's own
// (scripts/desktop-session --keyring --contacts):
//   - passkey signing without the user's wait (open the key blob, sign one
//     challenge) with the device secret in the Secret Service against the
//     owner-only file;
//   - contacts-find over 5,000 contacts in Evolution Data Server, by name,
//     e-mail address and phone number.
#include <benchmark/benchmark.h>
#include <libebook/libebook.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "helper/contacts/ContactsBook.h"
#include "helper/passkey/Passkey.h"
#include "platform/Platform.h"
#include "platform/linux/stores/EdsContactsStore.h"
#include "platform/linux/stores/SecretServiceDeviceSecret.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"

namespace {

using namespace orvik;

// The same policy is used to generate the key and to record the confirmation, so the key loaded in
// the loop finds a confirmation that matches it.
const platform::AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly, Passkey::kKeyFlags};
constexpr int kContacts = 5000;

// A function-local static holds the session directory shared by session, startDesktop, stopDesktop
// and both signing benchmarks; it stays empty until startDesktop sets it.
std::string& desktop() {
  static std::string directory;
  return directory;
}

// Runs the desktop-session script against the shared directory with its error output discarded;
// the std::system status is nonzero when the script fails.
int session(const std::string& arguments) {
  std::string command = ORVIK_SOURCE_DIR "/scripts/desktop-session " + arguments + " --dir " + desktop() + " 2>/dev/null";
  return std::system(command.c_str());
}

bool startDesktop() {
  // mkdtemp rewrites the trailing X characters in place, which is why the pattern is a writable
  // array and not a string literal.
  char pattern[] = "/tmp/orvik-stores-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  desktop() = pattern;
  if (session("start --keyring --contacts") != 0) return false;
  std::ifstream env(desktop() + "/env.sh");
  std::string line;
  while (std::getline(env, line)) {
    auto equals = line.find('=');
    // Only lines of the form "export NAME=value" are applied to this process, 7 being the length
    // of "export "; "export A=b" becomes setenv("A", "b"), with any quotes kept as part of the
    // value.
    if (line.rfind("export ", 0) != 0 || equals == std::string::npos) continue;
    ::setenv(line.substr(7, equals - 7).c_str(), line.substr(equals + 1).c_str(), 1);
  }
  ::setenv("HOME", (desktop() + "/home").c_str(), 1);
  return true;
}

// Also called by main after a failed start, so it must cope with a partly started session before
// the directory is removed.
void stopDesktop() {
  session("stop");
  std::filesystem::remove_all(desktop());
}

void signLoop(benchmark::State& state, std::shared_ptr<const platform::DeviceSecretStore> store) {
  platform::SoftwareEnclave enclave(std::move(store));
  // A single key is generated outside the timed loop; only its blob is reused.
  auto generated = enclave.generateSigningKey(kPolicy, nullptr);
  // A failed generation skips the benchmark with the store's error description instead of timing
  // nothing.
  if (!generated.ok()) {
    state.SkipWithError(generated.error.description.c_str());
    return;
  }
  auto blob = (*generated.value)->dataRepresentation();
  auto context = std::make_shared<platform::AuthenticationContext>();
  // The confirmation is recorded once before timing, so each load in the loop proceeds without
  // waiting for the user.
  context->recordConfirmation(kPolicy, platform::AccessOperation::useKeySign);
  std::vector<uint8_t> challenge(32, 0x5a);
  for (auto _ : state) {
    // As passkey-sign does after the user allowed: the blob is opened again,
    // so the secret is read from its store each time.
    auto key = enclave.loadSigningKey(blob, context);
    benchmark::DoNotOptimize((*key.value)->sign(challenge));
  }
}

void BM_SignWithSecretService(benchmark::State& state) {
  signLoop(state, std::make_shared<linux_stores::SecretServiceDeviceSecret>(desktop() + "/xdg/secret.lock"));
}
BENCHMARK(BM_SignWithSecretService)->Unit(benchmark::kMillisecond);

void BM_SignWithFile(benchmark::State& state) {
  signLoop(state, std::make_shared<platform::DeviceSecret>(desktop() + "/home/state/enclave-secret"));
}
BENCHMARK(BM_SignWithFile)->Unit(benchmark::kMillisecond);

// 5,000 people: "Given<i> Family<i>", given<i>@people.example, +1 555 <7 digits>.
bool fillAddressBook() {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (registry == nullptr) return false;
  ESource* source = e_source_registry_ref_default_address_book(registry);
  // The client waits up to 30 seconds to connect; the source and registry are released once the
  // connection attempt is over.
  EClient* client = e_book_client_connect_sync(source, 30, nullptr, &error);
  g_object_unref(source);
  g_object_unref(registry);
  if (client == nullptr) return false;
  GSList* contacts = nullptr;
  // Phone numbers step by 37 from 1000000, so i = 4321 gives 1000000 + 159877 and "+1 555
  // 1159877", the phone query below; ORG uses i % 50, so Company7 goes to i = 7, 57, …, 4957,
  // which is 100 people.
  for (int i = 0; i < kContacts; ++i) {
    char card[512];
    std::snprintf(card, sizeof card,
                  "BEGIN:VCARD\nVERSION:3.0\nUID:p%d\nN:Family%d;Given%d;;;\nFN:Given%d Family%d\n"
                  "ORG:Company%d\nTEL;TYPE=CELL:+1 555 %07d\nEMAIL:given%d@people.example\nEND:VCARD",
                  i, i, i, i, i, i % 50, 1000000 + i * 37, i);
    contacts = g_slist_prepend(contacts, e_contact_new_from_vcard(card));
  }
  // All 5,000 cards go to the server in one call; the list and its contact references are freed
  // right after.
  bool added = e_book_client_add_contacts_sync(E_BOOK_CLIENT(client), contacts, 0, nullptr, nullptr, &error);
  g_slist_free_full(contacts, g_object_unref);
  g_object_unref(client);
  if (error != nullptr) g_error_free(error);
  return added;
}

void BM_ContactsFind(benchmark::State& state, const char* query, size_t expected) {
  // The static makes the fill happen once per process, before the first capture's timed loop, and
  // every later capture reuses the result.
  static bool filled = fillAddressBook();
  if (!filled) {
    state.SkipWithError("the address book could not be filled");
    return;
  }
  // A fresh platform providing the data-server store is installed globally for ContactsBook::find,
  // and an empty platform is installed again after the loop.
  auto platform = std::make_shared<platform::Platform>();
  platform->provide<platform::ContactsStore>(std::make_shared<linux_stores::EdsContactsStore>());
  platform::install(platform);
  for (auto _ : state) {
    auto reply = ContactsBook::find(query, 100);
    // A total that differs from the expected count stops the benchmark and reports the whole
    // reply.
    if (reply["total"].get<size_t>() != expected) {
      state.SkipWithError(("unexpected reply: " + reply.dump()).c_str());
      break;
    }
  }
  platform::install(std::make_shared<platform::Platform>());
}
// One person by full name; fifty through a company; one by e-mail; one by phone.
BENCHMARK_CAPTURE(BM_ContactsFind, name, "given4321 family4321", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ContactsFind, organisation, "company7", 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ContactsFind, email, "given4321@people.example", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ContactsFind, phone, "+1 555 1159877", 1)->Unit(benchmark::kMillisecond);

}  // namespace

// Flags are parsed first; the desktop must be running before any benchmark, and a failed start
// still cleans up before exiting with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!startDesktop()) {
    std::fprintf(stderr, "stores_bench: the headless desktop with a keyring and the data server did not start\n");
    stopDesktop();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopDesktop();
  return 0;
}
