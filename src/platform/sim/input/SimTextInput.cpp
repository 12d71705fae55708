/*
 * Answers secure-input and keyboard-layout queries from the world's settings. The layouts are
 * fixed tables from key code to one character: a US table and a Dvorak table derived from it. Both
 * are built once and shared by every instance.
 */
#include "platform/sim/input/SimTextInput.h"

#include <map>

namespace orvik::sim {

namespace {

class TableLayout : public platform::KeyLayout {
 public:
  explicit TableLayout(std::map<uint16_t, char16_t> keys) : keys_(std::move(keys)) {}
  // The second argument is ignored and the result is always 0. A key code missing from the table
  // leaves out empty, which callers must treat as no character.
  int32_t translate(uint16_t keyCode, uint32_t, std::u16string& out) const override {
    out.clear();
    auto it = keys_.find(keyCode);
    if (it != keys_.end()) out.push_back(it->second);
    return 0;
  }

 private:
  std::map<uint16_t, char16_t> keys_;
};

// Only the key codes listed here type anything; a gap such as 10 gives no character.
std::map<uint16_t, char16_t> usLayout() {
  return {{0, u'a'},  {1, u's'},  {2, u'd'},   {3, u'f'},  {4, u'h'},  {5, u'g'},   {6, u'z'},  {7, u'x'},  {8, u'c'},
          {9, u'v'},  {11, u'b'}, {12, u'q'},  {13, u'w'}, {14, u'e'}, {15, u'r'},  {16, u'y'}, {17, u't'}, {18, u'1'},
          {19, u'2'}, {20, u'3'}, {21, u'4'},  {22, u'6'}, {23, u'5'}, {24, u'='},  {25, u'9'}, {26, u'7'}, {27, u'-'},
          {28, u'8'}, {29, u'0'}, {30, u']'},  {31, u'o'}, {32, u'u'}, {33, u'['},  {34, u'i'}, {35, u'p'}, {36, u'\r'},
          {37, u'l'}, {38, u'j'}, {39, u'\''}, {40, u'k'}, {41, u';'}, {42, u'\\'}, {43, u','}, {44, u'/'}, {45, u'n'},
          {46, u'm'}, {47, u'.'}, {48, u'\t'}, {49, u' '}, {50, u'`'}, {65, u'.'},  {67, u'*'}, {69, u'+'}, {75, u'/'},
          {78, u'-'}, {81, u'='}, {82, u'0'},  {83, u'1'}, {84, u'2'}, {85, u'3'},  {86, u'4'}, {87, u'5'}, {88, u'6'},
          {89, u'7'}, {91, u'8'}, {92, u'9'}};
}

std::map<uint16_t, char16_t> dvorakLayout() {
  // Dvorak starts from the US table and overwrites only the moved keys, so every other code keeps
  // its US character. Key code 8 types 'c' in US but 'j' here, while code 34 types 'c'.
  auto keys = usLayout();
  const std::map<uint16_t, char16_t> moved{
      {12, u'\''}, {13, u','}, {14, u'.'}, {15, u'p'}, {17, u'y'}, {16, u'f'}, {32, u'g'}, {34, u'c'}, {31, u'r'},
      {35, u'l'},  {33, u'/'}, {30, u'='}, {0, u'a'},  {1, u'o'},  {2, u'e'},  {3, u'u'},  {5, u'i'},  {4, u'd'},
      {38, u'h'},  {40, u't'}, {37, u'n'}, {41, u's'}, {39, u'-'}, {6, u';'},  {7, u'q'},  {8, u'j'},  {9, u'k'},
      {11, u'x'},  {45, u'b'}, {46, u'm'}, {43, u'w'}, {47, u'v'}, {44, u'z'}, {27, u'['}, {24, u']'}};
  for (const auto& [code, character] : moved) keys[code] = character;
  return keys;
}

}  // namespace

bool SimTextInput::isSecureEventInputEnabled() { return world_->secureInput(); }

std::shared_ptr<const platform::KeyLayout> SimTextInput::currentKeyboardLayout() {
  // Function-local statics are built on the first call, once for the whole program.
  static const auto us = std::make_shared<TableLayout>(usLayout());
  static const auto dvorak = std::make_shared<TableLayout>(dvorakLayout());
  std::string layout = world_->keyboardLayout();
  if (layout == "us") return us;
  if (layout == "dvorak") return dvorak;
  // Any other layout name in the world gives no layout, so callers must check for null.
  return nullptr;
}

}  // namespace orvik::sim
