/*
 * Makes outside text fit for CGATS files, escaping and cutting keyword values and quoting or
 * refusing data fields.
 */
#include "host/colour/cgats_text.h"

#include "host/control_escape.h"

namespace zelk::host::colour {

std::string keywordValue(std::string_view text) {
  std::string value;
  for (const char character : escapeControlCharacters(text)) {
    value += character == '"' ? std::string("\\x22") : std::string(1, character);
  }
  if (value.size() > kLongestKeywordValue) {
    // The dots count towards the limit: 1200 bytes become 997 and "...", 1000 in all.
    value.resize(kLongestKeywordValue - 3);
    value += "...";
  }
  return value;
}

std::optional<std::string> fieldText(std::string_view text) {
  const auto has = [text](char character) { return text.find(character) != text.npos; };
  if (text.empty() || has('\n') || has('\r') || has('\0')) {
    return std::nullopt;
  }
  if (has(' ')) {
    // Little CMS puts it between double quotes.
    return has('"') ? std::nullopt : std::optional<std::string>(text);
  }
  const char quote = has('"') ? '\'' : '"';
  // True only for text with both kinds of quote, since the one chosen would end the field early.
  if (has(quote)) {
    return std::nullopt;
  }
  return quote + std::string(text) + quote;
}

}  // namespace zelk::host::colour
