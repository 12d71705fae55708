/*
 * Loads a model directory by reading its model.json, which must be a JSON object with a string
 * "runtime". The directory and the parsed manifest go to the runtime of that name from a fixed
 * table. A failure to read, parse or match becomes a ModelError.
 */
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "tarvic3/ModelRuntime.h"
#include "tarvic3/ReferenceModel.h"
#include "tarvic3/TestModel.h"

namespace tarvic3::ModelRuntimes {
namespace {

// Every runtime this build knows, by the name a manifest gives. A new runtime
// (the reference model, a real inference engine) is one more row.
struct Row {
  const char* name;
  std::function<std::shared_ptr<ModelRuntime>()> create;
};
// Function-local static: the table is built once, on first use.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {TestModel::runtimeName, TestModel::makeRuntime},
      {ReferenceModel::runtimeName, ReferenceModel::makeRuntime},
  };
  return table;
}

}  // namespace

std::shared_ptr<Model> load(const std::filesystem::path& modelPath, ComputeUnits computeUnits) {
  const auto manifestPath = modelPath / manifestFileName;
  std::ifstream in(manifestPath);
  if (!in) throw ModelError("model manifest " + manifestPath.string() + " could not be read");
  // With exceptions turned off, malformed JSON yields a discarded value instead of throwing; the
  // check below catches it.
  nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    throw ModelError("model manifest " + manifestPath.string() + " is not a JSON object");
  }
  const auto runtime = manifest.find("runtime");
  if (runtime == manifest.end() || !runtime->is_string()) {
    throw ModelError("model manifest " + manifestPath.string() + " names no runtime");
  }
  const auto name = runtime->get<std::string>();
  for (const auto& row : rows()) {
    // The runtime name must match exactly, and create is called anew on every load.
    if (name == row.name) return row.create()->load(modelPath, manifest, computeUnits);
  }
  throw ModelError("model runtime \"" + name + "\" of " + modelPath.string() + " is not available in this build");
}

}  // namespace tarvic3::ModelRuntimes
