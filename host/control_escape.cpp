/*
 * Copies the text in one pass, byte by byte, looking one byte ahead to recognise the two-byte
 * UTF-8 form of a C1 control.
 */
#include "host/control_escape.h"

namespace zelk::host {

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // Doubled so that a literal backslash and n stay distinct from an escaped line feed.
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      // A C1 control consumes both bytes but shows only the second: 0xC2 0x85 becomes \x85.
      const auto shown = c1 ? static_cast<unsigned char>(text[++i]) : byte;
      escaped += {'\\', 'x', kHex[shown >> 4], kHex[shown & 0xF]};
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

}  // namespace zelk::host
