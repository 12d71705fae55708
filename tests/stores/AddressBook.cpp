#include "AddressBook.h"

#include <gtest/gtest.h>
#include <libebook/libebook.h>

namespace orvik::test {

void fillAddressBook(const std::vector<std::string>& cards) {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ASSERT_NE(registry, nullptr) << (error ? error->message : "");
  ESource* source = e_source_registry_ref_default_address_book(registry);
  // Not waiting for "connected": a local book answers at once, and a fresh
  // headless session may take seconds to call itself online.
  EClient* client = e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error);
  g_object_unref(source);
  g_object_unref(registry);
  ASSERT_NE(client, nullptr) << (error ? error->message : "");
  for (const auto& card : cards) {
    EContact* contact = e_contact_new_from_vcard(card.c_str());
    std::string uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
    // Already there (an earlier program filled it): replaced, else added.
    EContact* existing = nullptr;
    bool stored = e_book_client_get_contact_sync(E_BOOK_CLIENT(client), uid.c_str(), &existing, nullptr, nullptr);
    if (stored) {
      g_object_unref(existing);
      stored = e_book_client_modify_contact_sync(E_BOOK_CLIENT(client), contact, 0, nullptr, &error);
    } else {
      stored = e_book_client_add_contact_sync(E_BOOK_CLIENT(client), contact, 0, nullptr, nullptr, &error);
    }
    g_object_unref(contact);
    EXPECT_TRUE(stored) << uid << ": " << (error ? error->message : "");
    g_clear_error(&error);
  }
  g_object_unref(client);
}

const std::vector<std::string>& peopleCards() {
  static const std::vector<std::string> cards = {
      "BEGIN:VCARD\nVERSION:3.0\nUID:ada\nFN:Ada Lindqvist\nN:Lindqvist;Ada;;;\nORG:Harbour Works\n"
      "TEL;TYPE=CELL:+1 (415) 555-0132\nTEL:555 0100\nEMAIL;TYPE=WORK:ada@lindqvist.example\n"
      "EMAIL:ada@home.example\nEND:VCARD",
      "BEGIN:VCARD\nVERSION:3.0\nUID:jose\nFN:José Müller\nN:Müller;José;;;\nORG:Harbour Works\n"
      "TEL;TYPE=HOME,VOICE:020 7946 0000\nEND:VCARD",
      "BEGIN:VCARD\nVERSION:3.0\nUID:dental\nFN:Northwind Dental\nORG:Northwind Dental\n"
      "TEL;TYPE=WORK:+44 20 7946 0999\nEND:VCARD",
      "BEGIN:VCARD\nVERSION:3.0\nUID:sam\nFN:Sam\nN:;Sam;;;\nEMAIL:sam@one.example\nEMAIL:Sam@Two.example\nEND:VCARD",
      // Saved under the number it called from: found by name for that number.
      "BEGIN:VCARD\nVERSION:3.0\nUID:caller\nFN:+1 415 555 0132\nN:;+1 415 555 0132;;;\nEND:VCARD",
  };
  return cards;
}

}  // namespace orvik::test
