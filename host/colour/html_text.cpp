/*
 * Escapes in a single pass over the input, so the ampersand that opens a replacement is never
 * itself escaped; input that already holds a character reference has its ampersand escaped again.
 */
#include "host/colour/html_text.h"

namespace zelk::host::colour {

std::string htmlEscaped(std::string_view text) {
  std::string html;
  html.reserve(text.size());
  for (const char character : text) {
    switch (character) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        html += character;
    }
  }
  return html;
}

}  // namespace zelk::host::colour
