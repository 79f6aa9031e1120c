// Code points of the icons drawn with the bundled NerdFont family (resources/fonts).
// scripts/build-font.sh checks that the font holds every glyph listed here.
#pragma once

#include "core/output/text_filters.h"

namespace sorrel::glyphs {

// The listing's icons are the core's: it writes them into the output the views show.
constexpr char16_t kFolder = kFolderGlyph;
constexpr char16_t kFile = kFileGlyph;
constexpr char16_t kAngleRight = u'\uF105';   // angle right, breadcrumb separator
constexpr char16_t kHeavyArrow = u'\u279C';   // heavy round-tipped rightwards arrow
constexpr char16_t kChevronLeft = u'\uF053';  // chevron left
constexpr char16_t kChevronRight = u'\uF054'; // chevron right
constexpr char16_t kPlus = u'\uF067';         // plus
constexpr char16_t kPlusCircle = u'\uF055';   // plus in a circle
constexpr char16_t kTerminal = u'\uF120';     // terminal
constexpr char16_t kCross = u'\uF00D';        // cross (small x)
constexpr char16_t kArrowRight = u'\uF061';   // right arrow
constexpr char16_t kCheck = u'\uF00C';        // check mark
constexpr char16_t kLock = u'\uF023';         // padlock
constexpr char16_t kCircle = u'\uF111';       // filled circle, a command running
constexpr char16_t kCopy = u'\uF0C5';         // copy (two sheets)
constexpr char16_t kSearch = u'\uF002';       // magnifying glass, the history search

} // namespace sorrel::glyphs
