/*
 * Decodes each element of a cache reply straight from the sd-bus message, building no GVariant:
 * readCacheItems checks the body's shape and walks the array one struct at a time, and readItem
 * reads one struct's fields into a CacheItem.
 */
#include "platform/linux/atspi/CacheItems.h"

#include <cstring>

namespace orvik::atspi {
namespace {

bool readItem(sd_bus_message* m, CacheItem& item) {
  const char *bus = nullptr, *path = nullptr, *app = nullptr, *appPath = nullptr, *parentBus = nullptr,
             *parent = nullptr;
  // Of the three name and path pairs only the element's own path and its parent's path are kept;
  // the rest are read to move past them.
  if (sd_bus_message_read(m, "(so)(so)(so)ii", &bus, &path, &app, &appPath, &parentBus, &parent, &item.index,
                          &item.childCount) <= 0) {
    return false;
  }
  item.path = path;
  item.parent = parent;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
  for (;;) {
    const char* name = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &name);
    if (r < 0) return false;
    if (r == 0) break;
    item.interfaces.add(name);
  }
  if (sd_bus_message_exit_container(m) < 0) return false;
  const char *name = nullptr, *description = nullptr;
  if (sd_bus_message_read(m, "sus", &name, &item.role, &description) <= 0) return false;
  item.name = name;
  item.description = description;
  const void* words = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'u', &words, &size) < 0) return false;
  // size counts bytes, so 8 bytes give two state words.
  item.states.resize(size / sizeof(uint32_t));
  if (size > 0) std::memcpy(item.states.data(), words, item.states.size() * sizeof(uint32_t));
  return true;
}

}  // namespace

bool readCacheItems(sd_bus_message* message, std::vector<CacheItem>& items) {
  items.clear();
  // Rewinding reads the body from its start; kCacheItemsSignature + 1 skips the leading 'a' to
  // name the element type.
  bool read = sd_bus_message_rewind(message, true) >= 0 &&
              sd_bus_message_has_signature(message, kCacheItemsSignature) > 0 &&
              sd_bus_message_enter_container(message, 'a', kCacheItemsSignature + 1) > 0;
  while (read) {
    int r = sd_bus_message_enter_container(message, 'r', "(so)(so)(so)iiassusau");
    if (r == 0) break;
    CacheItem item;
    read = r > 0 && readItem(message, item) && sd_bus_message_exit_container(message) >= 0;
    if (read) items.push_back(std::move(item));
  }
  read = read && sd_bus_message_exit_container(message) >= 0;
  // Any failure clears the items, so a caller never gets a partly read list.
  if (!read) items.clear();
  return read;
}

}  // namespace orvik::atspi
