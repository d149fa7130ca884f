#pragma once

// Window titles as X11 text properties carry them, turned into UTF-8.
// Covers: STRING (ISO 8859-1 by the X conventions), UTF8_STRING, and COMPOUND_TEXT with the designations
// X clients write: the ISO 8859 right halves, JIS X0201, the 94x94 sets of GB 2312, JIS X0208 and KS C 5601 in
// either half, and UTF-8 segments (ESC % G ... ESC % @).
// Lacks: COMPOUND_TEXT's extended segments in other encodings (ESC % / ...), which read as U+FFFD, and its
// direction marks, which are dropped.

#include <string>
#include <string_view>

enum class X11TextType {
    String, // ISO 8859-1
    Utf8String,
    CompoundText,
};

// The property's bytes as UTF-8 text (invalid sequences replaced), cut like every window text (window_text).
std::string x11_text_to_utf8(std::string_view bytes, X11TextType type);

std::string latin1_to_utf8(std::string_view bytes);
std::string compound_text_to_utf8(std::string_view bytes);
