#pragma once
#include <functional>
#include <string>

#include "testlib/RefusalOf.h"

// The application most pointer and input tests act on: "Editor" (pid 7),
// its window 70 at (100, 50) of exactly the canvas size, so canvas point
// (x, y) is screen point (100 + x, 50 + y); a narrow second window 71; and
// "Overlay" (pid 8), whose window covers the editor's top-left corner
// whenever the overlay is frontmost.
inline constexpr const char* kPointerWorld = R"({
  "apps": [
    {"pid": 7, "name": "Editor", "bundle_id": "com.example.editor", "windows": [
      {"name": "win", "title": "Doc", "number": 70, "frame": [100, 50, 1280, 800], "children": [
        {"name": "ok", "role": "AXButton", "title": "OK", "frame": [110, 60, 80, 30], "actions": ["AXPress"]},
        {"name": "share", "role": "AXButton", "title": "Share", "frame": [200, 60, 80, 30], "actions": ["AXPress", "AXShowMenu"]},
        {"name": "plain", "role": "AXButton", "title": "Plain", "frame": [300, 60, 80, 30]},
        {"name": "cell", "role": "AXGroup", "frame": [110, 100, 300, 40], "actions": ["AXPress"], "children": [
          {"name": "field", "role": "AXTextField", "value": "abc", "frame": [110, 100, 300, 30],
           "settable": ["AXValue", "AXFocused", "AXSelectedText"], "attributes": {"AXSelectedTextRange": {"range": [3, 0]}}}
        ]},
        {"name": "wrap", "role": "AXButton", "frame": [420, 60, 100, 30], "actions": ["AXPress"], "children": [
          {"name": "label", "role": "AXStaticText", "value": "Wrapped", "frame": [430, 62, 80, 26]}
        ]},
        {"name": "outer", "role": "AXGroup", "frame": [530, 60, 100, 30], "actions": ["AXPress"], "children": [
          {"name": "broken", "role": "AXButton", "frame": [530, 60, 100, 30], "actions": ["AXPress"], "action_errors": {"AXPress": -25200}}
        ]},
        {"name": "far", "role": "AXButton", "title": "Far", "frame": [5000, 5000, 10, 10]},
        {"name": "frameless", "role": "AXButton", "title": "Nowhere"},
        {"name": "secret", "role": "AXTextField", "subrole": "AXSecureTextField", "frame": [110, 150, 200, 30],
         "settable": ["AXValue", "AXSelectedText", "AXFocused"]},
        {"name": "slider", "role": "AXSlider", "value": 0.1, "frame": [110, 200, 200, 20], "actions": ["AXIncrement", "AXShowMenu"],
         "set_behaviour": {"AXValue": {"clamp": [0, 0.4]}}},
        {"name": "title", "role": "AXTextField", "value": "Draft", "frame": [110, 230, 200, 20], "settable": ["AXValue"]},
        {"name": "stubborn", "role": "AXTextField", "value": "same", "frame": [110, 260, 200, 20], "set_behaviour": {"AXValue": "ignore"}},
        {"name": "fits", "role": "AXScrollArea", "frame": [700, 300, 300, 300], "scroll_area": true, "children": [
          {"role": "AXScrollBar", "settable": ["AXValue"], "frame": [990, 300, 10, 300]},
          {"name": "fitcontent", "role": "AXGroup", "description": "Short list", "frame": [700, 300, 300, 200]}
        ]},
        {"name": "paged", "role": "AXScrollArea", "frame": [100, 400, 400, 300], "scroll_area": true,
         "actions": ["AXScrollDownByPage", "AXScrollUpByPage"], "children": [
          {"name": "pagedbar", "role": "AXScrollBar", "frame": [490, 400, 10, 300]},
          {"name": "pagedcontent", "role": "AXGroup", "description": "Long list", "frame": [100, 400, 400, 3000]}
        ]},
        {"name": "barred", "role": "AXScrollArea", "frame": [1000, 400, 300, 300], "scroll_area": true, "children": [
          {"name": "vbar", "role": "AXScrollBar", "value": 0.5, "settable": ["AXValue"], "frame": [1290, 400, 10, 300]},
          {"name": "doc", "role": "AXGroup", "description": "Document", "frame": [1000, 400, 300, 1300], "children": [
            {"name": "para", "role": "AXStaticText", "value": "Text", "frame": [1000, 400, 300, 20]}
          ]}
        ]}
      ]},
      {"name": "narrow", "title": "Inspector", "number": 71, "frame": [1400, 50, 400, 800]}
    ]},
    {"pid": 8, "name": "Overlay", "bundle_id": "com.example.overlay", "windows": [
      {"title": "Bubble", "number": 80, "frame": [100, 50, 200, 100], "children": [
        {"role": "AXButton", "title": "Bubble button", "frame": [100, 50, 200, 100], "actions": ["AXPress"]}
      ]}
    ]}
  ],
  "frontmost": 7
})";

using orvik::testing::refusalOf;
