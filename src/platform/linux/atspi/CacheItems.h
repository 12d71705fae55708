#pragma once
// A toolkit's cache of its accessible elements (org.a11y.atspi.Cache.GetItems),
// read straight from the reply: the GTK 3 widget factory's cache is some
// 6,000 values, and a GVariant for each cost a walk milliseconds.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/atspi/Interfaces.h"

namespace orvik::atspi {

// One element as the cache describes it (the element's bus is the reply's sender).
struct CacheItem {
  std::string path;
  std::string parent;
  int32_t index = -1;       // among its parent's children
  int32_t childCount = -1;  // -1: the cache does not say
  Interfaces interfaces;
  std::string name;
  uint32_t role = 0;
  std::string description;
  std::vector<uint32_t> states;  // as GetState gives them
};

// The reply's signature with one item per element; caches of other shapes
// (older ones list children instead of counting them) are not read.
inline constexpr const char* kCacheItemsSignature = "a((so)(so)(so)iiassusau)";

// Reads a GetItems reply body into `items`; false (and `items` cleared)
// when the body has another shape or cannot be read.
bool readCacheItems(sd_bus_message* message, std::vector<CacheItem>& items);

}  // namespace orvik::atspi
