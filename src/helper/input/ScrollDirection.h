#pragma once
// The scroll directions an "app-scroll" request names.
#include <optional>
#include <string>

namespace orvik {

enum class ScrollDirection { Up, Down, Left, Right };

// "up", "down", "left", "right"; none for any other name.
std::optional<ScrollDirection> scrollDirectionNamed(const std::string& name);
inline bool isVertical(ScrollDirection d) { return d == ScrollDirection::Up || d == ScrollDirection::Down; }
// "down" and "right" move forward through the content.
inline bool isForward(ScrollDirection d) { return d == ScrollDirection::Down || d == ScrollDirection::Right; }
// "Up", "Down", "Left", "Right": the word inside the page-scroll action names.
std::string capitalisedName(ScrollDirection d);

}  // namespace orvik
