/*
 * Maps the bus's role numbers to AX role and subrole strings, and sorts roles into text, toggle,
 * menu and placeholder groups. mapRole checks topLevel first, so every window of an application
 * reads as AXWindow whatever role it reports. Otherwise a switch picks the pair: Menu depends on
 * the parent's role, and Text depends on the MultiLine state. takesPlaceholder calls mapRole with
 * empty states, no parent and not top-level, so its answer follows mapRole's table.
 */
#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {

AXRoles mapRole(uint32_t number, States states, std::optional<uint32_t> parent, bool topLevel) {
  auto role = static_cast<Role>(number);
  if (topLevel) {
    // Whatever a toolkit calls its top-level objects, they are windows.
    bool dialog = role == Role::Dialog || role == Role::Alert || role == Role::FileChooser ||
                  role == Role::ColorChooser || role == Role::FontChooser;
    return {"AXWindow", dialog ? "AXDialog" : "AXStandardWindow"};
  }
  switch (role) {
    case Role::Application:
      return {"AXApplication", {}};
    case Role::Frame:
    case Role::Window:
      return {"AXWindow", "AXStandardWindow"};
    case Role::Dialog:
    case Role::Alert:
    case Role::FileChooser:
    case Role::ColorChooser:
    case Role::FontChooser:
      // Below top level only Dialog stays a window; an Alert or chooser nested in the tree reads
      // as AXGroup.
      if (role == Role::Dialog) return {"AXWindow", "AXDialog"};
      return {"AXGroup", {}};
    case Role::PushButton:
    case Role::Arrow:
      return {"AXButton", {}};
    case Role::PushButtonMenu:
      return {"AXMenuButton", {}};
    case Role::ToggleButton:
      return {"AXCheckBox", "AXToggle"};
    case Role::CheckBox:
      return {"AXCheckBox", {}};
    case Role::RadioButton:
      return {"AXRadioButton", {}};
    case Role::PageTab:
      return {"AXRadioButton", "AXTabButton"};
    case Role::PageTabList:
      return {"AXTabGroup", {}};
    case Role::MenuBar:
      return {"AXMenuBar", {}};
    case Role::Menu:
      // A Menu whose parent's role is MenuBar reads as a menu bar item; with no parent known it
      // reads as a plain menu item.
      if (parent && static_cast<Role>(*parent) == Role::MenuBar) return {"AXMenuBarItem", {}};
      return {"AXMenuItem", {}};
    case Role::PopupMenu:
      return {"AXMenu", {}};
    case Role::MenuItem:
    case Role::CheckMenuItem:
    case Role::RadioMenuItem:
    case Role::TearoffMenuItem:
      return {"AXMenuItem", {}};
    case Role::PasswordText:
      return {"AXTextField", "AXSecureTextField"};
    case Role::Entry:
    case Role::Editbar:
    case Role::Autocomplete:
      return {"AXTextField", {}};
    case Role::Text:
      // Text reads as a text area only when its MultiLine bit is set; otherwise it is a
      // single-line field.
      if (states.has(State::MultiLine)) return {"AXTextArea", {}};
      return {"AXTextField", {}};
    case Role::Terminal:
    case Role::DocumentText:
      return {"AXTextArea", {}};
    case Role::Label:
    case Role::Static:
    case Role::Caption:
    case Role::AcceleratorLabel:
    case Role::Paragraph:
      return {"AXStaticText", {}};
    case Role::Heading:
      return {"AXHeading", {}};
    case Role::Link:
      return {"AXLink", {}};
    case Role::Image:
    case Role::Icon:
    case Role::Animation:
      return {"AXImage", {}};
    case Role::Slider:
    case Role::Dial:
      return {"AXSlider", {}};
    case Role::SpinButton:
      return {"AXIncrementor", {}};
    case Role::ProgressBar:
      return {"AXProgressIndicator", {}};
    case Role::LevelBar:
      return {"AXLevelIndicator", {}};
    case Role::ScrollBar:
      return {"AXScrollBar", {}};
    case Role::ScrollPane:
      return {"AXScrollArea", {}};
    case Role::SplitPane:
      return {"AXSplitGroup", {}};
    case Role::Separator:
      return {"AXSplitter", {}};
    case Role::ComboBox:
      return {"AXComboBox", {}};
    case Role::List:
    case Role::ListBox:
      return {"AXList", {}};
    case Role::Table:
    case Role::TreeTable:
      return {"AXTable", {}};
    case Role::Tree:
      return {"AXOutline", {}};
    case Role::TableRow:
    case Role::TreeItem:
    case Role::ListItem:
      return {"AXRow", {}};
    case Role::TableCell:
    case Role::ColumnHeader:
    case Role::RowHeader:
    case Role::TableColumnHeader:
    case Role::TableRowHeader:
      return {"AXCell", {}};
    case Role::ToolBar:
      return {"AXToolbar", {}};
    case Role::ToolTip:
      return {"AXHelpTag", {}};
    case Role::Ruler:
      return {"AXRuler", {}};
    case Role::DateEditor:
      return {"AXDateField", {}};
    case Role::DocumentWeb:
    case Role::DocumentFrame:
      return {"AXWebArea", {}};
    case Role::Invalid:
    case Role::Unknown:
    case Role::Extended:
    case Role::RedundantObject:
      return {"AXUnknown", {}};
    // Any number the switch does not list, including values not named in Role, ends up as AXGroup.
    default:
      // Panels, fillers, sections and the other containers.
      return {"AXGroup", {}};
  }
}

bool isTextRole(uint32_t number) {
  switch (static_cast<Role>(number)) {
    case Role::Entry:
    case Role::PasswordText:
    case Role::Text:
    case Role::Terminal:
    case Role::DocumentText:
    case Role::Editbar:
    case Role::Autocomplete:
    // Labels and static text count as text roles too, so their text content serves as their value.
    case Role::Label:
    case Role::Static:
    case Role::Caption:
    case Role::AcceleratorLabel:
    case Role::Paragraph:
      return true;
    default:
      return false;
  }
}

bool isToggleRole(uint32_t number) {
  switch (static_cast<Role>(number)) {
    case Role::CheckBox:
    case Role::ToggleButton:
    case Role::RadioButton:
    case Role::CheckMenuItem:
    case Role::RadioMenuItem:
    case Role::PageTab:
      return true;
    default:
      return false;
  }
}

bool isMenuRole(uint32_t number) {
  switch (static_cast<Role>(number)) {
    case Role::MenuBar:
    case Role::Menu:
    case Role::PopupMenu:
    case Role::MenuItem:
    case Role::CheckMenuItem:
    case Role::RadioMenuItem:
    case Role::TearoffMenuItem:
      return true;
    default:
      return false;
  }
}

bool takesPlaceholder(uint32_t role) {
  // With empty states, Text maps to AXTextField, so it takes a placeholder whether or not it is
  // multi-line. A Menu with no parent maps to AXMenuItem and takes none.
  const std::string mapped = mapRole(role, {}, std::nullopt, false).role;
  return mapped == "AXTextField" || mapped == "AXTextArea" || mapped == "AXComboBox";
}

}  // namespace orvik::atspi
