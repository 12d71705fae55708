#pragma once
// Accessibility-bus roles and how they read in the role vocabulary the
// helper works with ("AXButton", "AXTextField", ...).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/atspi/States.h"

namespace orvik::atspi {

// The bus's role numbers that the mapping tells apart.
enum class Role : uint32_t {
  Invalid = 0, AcceleratorLabel = 1, Alert = 2, Animation = 3, Arrow = 4, Calendar = 5, Canvas = 6, CheckBox = 7,
  CheckMenuItem = 8, ColorChooser = 9, ColumnHeader = 10, ComboBox = 11, DateEditor = 12, Dial = 15, Dialog = 16,
  DrawingArea = 18, FileChooser = 19, Filler = 20, FontChooser = 22, Frame = 23, Icon = 26, Image = 27, Label = 29,
  List = 31, ListItem = 32, Menu = 33, MenuBar = 34, MenuItem = 35, PageTab = 37, PageTabList = 38, Panel = 39,
  PasswordText = 40, PopupMenu = 41, ProgressBar = 42, PushButton = 43, RadioButton = 44, RadioMenuItem = 45,
  RowHeader = 47, ScrollBar = 48, ScrollPane = 49, Separator = 50, Slider = 51, SpinButton = 52, SplitPane = 53,
  StatusBar = 54, Table = 55, TableCell = 56, TableColumnHeader = 57, TableRowHeader = 58, TearoffMenuItem = 59,
  Terminal = 60, Text = 61, ToggleButton = 62, ToolBar = 63, ToolTip = 64, Tree = 65, TreeTable = 66, Unknown = 67,
  Viewport = 68, Window = 69, Extended = 70, Paragraph = 73, Ruler = 74, Application = 75, Autocomplete = 76, Editbar = 77,
  Entry = 79, Caption = 81, DocumentFrame = 82, Heading = 83, RedundantObject = 86, Link = 88, TableRow = 90,
  TreeItem = 91, DocumentText = 94, DocumentWeb = 95, ListBox = 98, Grouping = 99, LevelBar = 103, Static = 116,
  PushButtonMenu = 129,
};

struct AXRoles {
  std::string role;
  std::optional<std::string> subrole;
};

// `parent` is the parent's role when known (a menu inside a menu bar is a
// menu bar item); `topLevel` says the element is a window of its application.
AXRoles mapRole(uint32_t role, States states, std::optional<uint32_t> parent, bool topLevel);

// Roles whose text is the element's value ("AXValue" is the text content).
bool isTextRole(uint32_t role);
// Roles whose value is on/off/mixed, read from the state set.
bool isToggleRole(uint32_t role);
// Menu bars, menus and their items: a closed menu's items are listed
// although they have no place on screen.
bool isMenuRole(uint32_t role);
// Roles that can show a placeholder (text fields, text areas, combo boxes):
// only they are asked for one, which saves a call per element in a walk.
bool takesPlaceholder(uint32_t role);

}  // namespace orvik::atspi
