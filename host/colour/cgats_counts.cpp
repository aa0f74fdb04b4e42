/*
 * Edits the first table of a CGATS text by byte offsets instead of parsing it into values and
 * writing it anew. The first line is classified first, because that decides whether the scan skips
 * it or reads it as keywords. TableScan then pulls tokens from Scanner one at a time and collects
 * offsets and counts in a Layout. The set counts are checked on that Layout before countedText
 * splices the new field counts into the same text, so a Layout is good for no text but the one it
 * was scanned from. A failing step ends the work with its Status.
 */
#include "host/colour/cgats_counts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host/control_escape.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

// The symbols of Little CMS's scanner that the layout of a table depends on.
enum class Symbol {
  kEnd,
  kLineEnd,
  kIdentifier,
  kNumber,
  kString,
  kBeginDataFormat,
  kEndDataFormat,
  kBeginData,
  kEndData,
  kKeyword,
  kDataFormatIdentifier,
};

// A symbol's place in the scanned text, begin to end with end not included. A string's span takes
// in its opening quote and whatever closed it. `line` is where the symbol starts, counted from 1.
struct Token {
  Symbol symbol = Symbol::kEnd;
  std::size_t begin = 0;
  std::size_t end = 0;
  int line = 1;
};

struct ReservedWord {
  std::string_view text;
  std::optional<Symbol> symbol;  // none: an include, which is refused
};

// Compared with whole words, so BEGIN_DATA does not match the start of BEGIN_DATA_FORMAT and the
// order of the entries does not matter.
constexpr ReservedWord kReservedWords[] = {
    {"BEGIN_DATA", Symbol::kBeginData},
    {"BEGIN_DATA_FORMAT", Symbol::kBeginDataFormat},
    {"DATA_FORMAT_IDENTIFIER", Symbol::kDataFormatIdentifier},
    {"END_DATA", Symbol::kEndData},
    {"END_DATA_FORMAT", Symbol::kEndDataFormat},
    {"KEYWORD", Symbol::kKeyword},
    {".INCLUDE", std::nullopt},
    {"$INCLUDE", std::nullopt},
};

bool isDigit(int character) {
  return character >= '0' && character <= '9';
}

bool isSeparator(int character) {
  return character == ' ' || character == '\t';
}

// What may stand in an identifier or a number: printable ASCII but for the
// comment sign and the quotes.
bool isWordCharacter(int character) {
  // Bytes from 127 up are left out too, so an accented letter outside quotes and comments ends a
  // word and is then refused by Scanner::next().
  return character > ' ' && character < 127 && character != '#' && character != '"' &&
         character != '\'';
}

bool startsIdentifier(int character) {
  // A '.' or a '$' may start an identifier, which is how .INCLUDE and $INCLUDE come to be looked
  // up among the reserved words.
  return isWordCharacter(character) && character != '-' && !isDigit(character);
}

// Works on ASCII alone, whatever the locale; 0 and bytes above 127 come back unchanged.
int upper(int character) {
  return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

bool sameLetters(std::string_view left, std::string_view right) {
  // The sizes are compared first because std::equal reads as many characters of `right` as `left`
  // has.
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return upper(static_cast<unsigned char>(a)) == upper(static_cast<unsigned char>(b));
         });
}

int digitValue(int character, int radix) {
  // A character that is no digit gets `radix` itself, which the last line turns into -1. In radix
  // 2, '1' gives 1, while '2' (2) and 'b' (11) give -1.
  const int value = isDigit(character) ? character - '0'
                    : upper(character) >= 'A' && upper(character) <= 'F'
                        ? upper(character) - 'A' + 10
                        : radix;
  return value < radix ? value : -1;
}

// How Little CMS takes the text's first line: 0 when it does not take the
// text for CGATS at all, 1 when the line is the sheet type, 2 when the line
// is read as keywords (two words). It looks at the first 132 bytes from the
// second on, up to the first line end.
int firstLineKind(std::string_view text) {
  if (text.size() < 10) {
    return 0;
  }
  // The byte at 0 is taken to start the first word, so counting begins at 1 and the loop at the
  // second byte. A further word counts at its first character after a space: "CTI3 " with a
  // trailing space is still one word.
  int words = 1;
  bool space = false;
  bool quoted = false;
  for (std::size_t i = 1; i < std::min<std::size_t>(text.size(), 132); ++i) {
    const auto character = static_cast<unsigned char>(text[i]);
    switch (character) {
      case '\n':
      case '\r':
        // An open quote at the line end, or a third word, makes the text no CGATS text.
        return quoted || words > 2 ? 0 : words;
      case '\t':
      case ' ':
        // A space inside quotes does not part words: A "b c" counts as two.
        space = space || !quoted;
        break;
      case '"':
        quoted = !quoted;
        break;
      default:
        if (character < 32 || character > 127) {
          return 0;
        }
        words += space ? 1 : 0;
        space = false;
    }
  }
  // No line end was found among the bytes looked at.
  return 0;
}

// Splits the text into symbols as Little CMS does, from the start on. Used
// by one scan, on its thread.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : mText(text) {}

  // Passes over the sheet type: the first line up to its first tab.
  void skipSheetType() {
    while (isSeparator(peek())) {
      ++mPosition;
    }
    // Stops before the line end, so that next() still returns it as a symbol and counts the line.
    while (peek() != '\r' && peek() != '\n' && peek() != '\t' && peek() != 0) {
      ++mPosition;
    }
  }

  // Takes one symbol and leaves mPosition just after it. At the end of the text it does not move,
  // so a further call returns kEnd again.
  Result<Token> next() {
    for (;;) {
      while (isSeparator(peek())) {
        ++mPosition;
      }
      Token token{Symbol::kEnd, mPosition, mPosition, mLine};
      const int character = peek();
      if (character == 0 || character == 0x1a) {
        return token;  // a NUL ends the text as Little CMS reads it
      }
      if (character == '#') {
        // The comment's line end is left in place: it must still end the line that the comment
        // stands on.
        while (peek() != 0 && peek() != '\n' && peek() != '\r') {
          ++mPosition;
        }
        continue;
      }
      if (character == '\r' || character == '\n') {
        // CR LF is one line end. The token was given its line before mLine grows, so it carries
        // the number of the line that it ends.
        mPosition += character == '\r' && at(mPosition + 1) == '\n' ? 2 : 1;
        ++mLine;
        token.symbol = Symbol::kLineEnd;
      } else if (character == '"' || character == '\'') {
        string(character);
        token.symbol = Symbol::kString;
      } else if (startsIdentifier(character)) {
        wordEnd();
        // reserved() cuts the word out of the text by the token's span, so the end must be set
        // before the call.
        token.end = mPosition;
        return reserved(token);
      } else if (isDigit(character) || character == '-') {
        const auto symbol = number();
        if (!symbol.ok()) {
          return symbol.status();
        }
        token.symbol = symbol.value();
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        // What comes here is a control character or a byte from 127 up; 0xE9, for one, is shown as
        // 0xe9.
        return Status::Error("line " + std::to_string(mLine) + ": the character 0x" +
                             kHex[character >> 4] + kHex[character & 0xF] +
                             " cannot stand outside a quoted string");
      }
      token.end = mPosition;
      return token;
    }
  }

 private:
  int at(std::size_t position) const {
    // Reading past the end gives 0, the same as a NUL in the text, so looking one character ahead
    // needs no check of its own. The cast keeps bytes above 127 from turning negative.
    return position < mText.size() ? static_cast<unsigned char>(mText[position]) : 0;
  }
  int peek() const { return at(mPosition); }

  void wordEnd() {
    while (isWordCharacter(peek())) {
      ++mPosition;
    }
  }

  // Up to the closing quote, or a line end, which the string takes in.
  void string(int quote) {
    ++mPosition;
    while (peek() != quote && peek() != '\n' && peek() != '\r' && peek() != 0) {
      ++mPosition;
    }
    // For CR LF the string takes in the CR alone and the line is not counted here: the LF that
    // remains becomes a kLineEnd of its own and counts it. Counting here as well would put later
    // messages one line off.
    if (peek() == '\n' || (peek() == '\r' && at(mPosition + 1) != '\n')) {
      ++mLine;
    }
    // At the end of the text there is no closing character to pass over, and the position must not
    // move on.
    mPosition += peek() != 0 ? 1 : 0;
  }

  Result<Token> reserved(Token token) const {
    const std::string_view word = mText.substr(token.begin, token.end - token.begin);
    token.symbol = Symbol::kIdentifier;
    for (const ReservedWord& reservedWord : kReservedWords) {
      if (sameLetters(word, reservedWord.text)) {
        if (!reservedWord.symbol) {
          return Status::Error("line " + std::to_string(token.line) +
                               ": it includes another file (" + std::string(word) +
                               "), which is not read: a chart must be one file");
        }
        token.symbol = *reservedWord.symbol;
      }
    }
    return token;
  }

  // A number ends where Little CMS's reading of it ends: a hexadecimal or
  // binary one after its digits, a real one after its fraction and
  // exponent; an integer that letters follow is an identifier.
  Result<Symbol> number() {
    // The limit is 2147483647. The sums are kept in 64 bits, so one more digit can be added and
    // compared without overflow.
    constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
    mPosition += peek() == '-' ? 1 : 0;
    if (peek() == '0') {
      ++mPosition;
      // 0x1F is read in radix 16 and 0b101 in radix 2. For other numbers the leading 0 is already
      // passed and adds nothing to the value, so decimal reading simply goes on below.
      const int radix = upper(peek()) == 'X' ? 16 : upper(peek()) == 'B' ? 2 : 10;
      if (radix != 10) {
        ++mPosition;
        std::int64_t value = 0;
        // Stops at the first character that is no digit of the radix, without asking what it is:
        // 0b12 becomes the two numbers 0b1 and 2, which count as two values among the data.
        for (int digit; (digit = digitValue(peek(), radix)) >= 0; ++mPosition) {
          value = value * radix + digit;
          if (value > kLargest) {
            return Status::Error("line " + std::to_string(mLine) + ": a number too large");
          }
        }
        return Symbol::kNumber;
      }
    }
    std::int64_t value = 0;
    // Stops before the digit that would pass the limit. 2147483648 stops at its last digit, and
    // since a digit is left over it is read on as a real number instead of being refused.
    while (isDigit(peek()) && value * 10 + (peek() - '0') <= kLargest) {
      value = value * 10 + (peek() - '0');
      ++mPosition;
    }
    if (isDigit(peek()) || peek() == '.') {
      realEnd();
      return Symbol::kNumber;
    }
    // 12abc and also 1e5 are identifiers, because without a point or too many digits the number is
    // still an integer when the letter comes. They remain one symbol, so the count of values is
    // the same.
    if (isWordCharacter(peek())) {
      wordEnd();
      return Symbol::kIdentifier;
    }
    return Symbol::kNumber;
  }

  // Goes on from where the integer part stopped. 1.5e-3 is taken whole, while 1.5mm ends after 1.5
  // and leaves mm as a second symbol. The exponent's digits may be missing: 1.5e is one number.
  void realEnd() {
    const auto digits = [this] {
      while (isDigit(peek())) {
        ++mPosition;
      }
    };
    digits();
    if (peek() == '.') {
      ++mPosition;
      digits();
    }
    if (upper(peek()) == 'E') {
      ++mPosition;
      mPosition += peek() == '-' || peek() == '+' ? 1 : 0;
      digits();
    }
  }

  std::string_view mText;
  std::size_t mPosition = 0;
  int mLine = 1;
};

// A NUMBER_OF_SETS of the header: what it says and where.
struct SetsClaim {
  // Without quotes; empty when the keyword stands without a value.
  std::string text;
  int line = 0;
};

// A place in the text that gets the field count: the value of a
// NUMBER_OF_FIELDS (begin to end), or, for one without a value, the end of
// the keyword (begin == end).
struct FieldCount {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool takesLineEnd = false;  // the value is a string that took in its line end
};

// What the scan of a table found.
struct Layout {
  std::vector<FieldCount> fieldCounts;
  // Where BEGIN_DATA_FORMAT starts; also the place where a missing NUMBER_OF_FIELDS is put in.
  std::optional<std::size_t> formatBegin;
  int formatLine = 0;
  // Whether a NUMBER_OF_FIELDS came before BEGIN_DATA_FORMAT. One that comes later is listed in
  // fieldCounts but does not set this.
  bool countBeforeFormat = false;
  std::size_t fields = 0;
  std::vector<SetsClaim> sets;
  bool hasData = false;
  std::size_t values = 0;
  std::size_t end = 0;  // where the table ends
};

// Follows the table's grammar as Little CMS does: a header of keywords and
// their values, a data format, more header, the data.
class TableScan {
 public:
  TableScan(std::string_view text, int firstLine) : mText(text), mScanner(text) {
    if (firstLine == 1) {
      mScanner.skipSheetType();
    }
  }

  // Keeps one symbol ahead in mToken. A section or keyword handler is called with mToken on its
  // opening word and leaves it on the first symbol that it did not use, except data(), after which
  // the scan is over.
  Result<Layout> run() {
    if (const Status advanced = advance(); !advanced.ok()) {
      return advanced;
    }
    for (;;) {
      Status step;
      switch (mToken.symbol) {
        // The text ended before any BEGIN_DATA. That is no error here; hasData stays false and
        // checkedSets() refuses the table.
        case Symbol::kEnd:
          mLayout.end = mToken.begin;
          return mLayout;
        case Symbol::kLineEnd:
          step = advance();
          break;
        case Symbol::kBeginDataFormat:
          step = format();
          break;
        // Returning after the first data section is what limits the result to one table: nothing
        // behind END_DATA is scanned, so errors there go unnoticed.
        case Symbol::kBeginData:
          step = data();
          if (step.ok()) {
            return mLayout;
          }
          break;
        case Symbol::kKeyword:
        case Symbol::kDataFormatIdentifier:
        case Symbol::kIdentifier:
          step = keyword();
          break;
        default:
          step = error(shown(mToken) + " stands where a keyword belongs");
      }
      if (!step.ok()) {
        return step;
      }
    }
  }

 private:
  Status advance() {
    auto token = mScanner.next();
    if (!token.ok()) {
      return token.status();
    }
    mToken = token.value();
    return {};
  }

  Status skipLineEnds() {
    Status advanced;
    while (advanced.ok() && mToken.symbol == Symbol::kLineEnd) {
      advanced = advance();
    }
    return advanced;
  }

  Status error(const std::string& problem) const {
    return Status::Error("line " + std::to_string(mToken.line) + ": " + problem);
  }

  std::string text(const Token& token) const {
    return std::string(mText.substr(token.begin, token.end - token.begin));
  }

  // The token as a message shows it: escaped, and cut when it is long.
  std::string shown(const Token& token) const {
    // Counted in bytes of the text before escaping, so the cut cannot fall inside an escape.
    constexpr std::size_t kLongest = 40;
    if (token.symbol == Symbol::kEnd) {
      return "the end of the text";
    }
    if (token.symbol == Symbol::kLineEnd) {
      return "a line end";
    }
    const std::string whole = text(token);
    return escapeControlCharacters(whole.substr(0, kLongest)) +
           (whole.size() > kLongest ? "..." : "");
  }

  // A section's opening word, which its line must end with.
  Status opening(const char* name) {
    Status step = advance();
    // A comment may follow the word, since it yields no symbol, but the end of the text may not:
    // the line end is required.
    if (step.ok() && mToken.symbol != Symbol::kLineEnd) {
      return error(std::string(name) + " must end its line");
    }
    return step.ok() ? skipLineEnds() : step;
  }

  Status keyword() {
    // A copy, because advance() overwrites mToken with the value.
    const Token name = mToken;
    Status step = advance();
    const Symbol value = mToken.symbol;
    if (step.ok() && value != Symbol::kLineEnd && value != Symbol::kIdentifier &&
        value != Symbol::kNumber && value != Symbol::kString) {
      return error(shown(name) + " has no value");
    }
    // The reserved word KEYWORD is not an identifier here, so KEYWORD "NUMBER_OF_FIELDS" declares
    // a name and is not taken for a count.
    if (step.ok() && name.symbol == Symbol::kIdentifier) {
      const std::string word = text(name);
      if (sameLetters(word, "NUMBER_OF_FIELDS")) {
        mLayout.fieldCounts.push_back(fieldCount(name));
      } else if (sameLetters(word, "NUMBER_OF_SETS")) {
        mLayout.sets.push_back({value == Symbol::kLineEnd ? "" : unquoted(mToken), name.line});
      }
    }
    // Passes over the value, or over the line end when there was none. A second word on the line
    // is then read by run() as a new keyword.
    return step.ok() ? advance() : step;
  }

  FieldCount fieldCount(const Token& name) const {
    if (mToken.symbol == Symbol::kLineEnd) {
      return {name.end, name.end, false};
    }
    const char last = mText[mToken.end - 1];
    // Noted because the whole token gets replaced: without putting the line end back, the next
    // line would be joined to this one.
    const bool takesLineEnd = mToken.symbol == Symbol::kString && mToken.end - mToken.begin > 1 &&
                              (last == '\n' || last == '\r');
    return {mToken.begin, mToken.end, takesLineEnd};
  }

  // A value as the header holds it: a string without its quotes (or the
  // line end that it took in).
  std::string unquoted(const Token& token) const {
    std::string value = text(token);
    if (token.symbol != Symbol::kString) {
      return value;
    }
    const char quote = value.front();
    const char last = value.back();
    // A lone quote at the end of the text has size 1 and must keep its character, since substr(1)
    // throws on an empty string.
    if (value.size() > 1 && (last == quote || last == '\n' || last == '\r')) {
      value.pop_back();
    }
    return value.substr(1);
  }

  Status format() {
    // A second format would add its names to `fields` and move formatBegin, so there is at most
    // one per table.
    if (mLayout.formatBegin) {
      return error("a second BEGIN_DATA_FORMAT");
    }
    mLayout.formatBegin = mToken.begin;
    mLayout.formatLine = mToken.line;
    mLayout.countBeforeFormat = !mLayout.fieldCounts.empty();
    Status step = opening("BEGIN_DATA_FORMAT");
    while (step.ok() && mToken.symbol != Symbol::kEndDataFormat) {
      // Reported with the line of BEGIN_DATA_FORMAT, as the end of the text would not show which
      // section was left open.
      if (mToken.symbol == Symbol::kEnd) {
        return Status::Error("line " + std::to_string(mLayout.formatLine) +
                             ": BEGIN_DATA_FORMAT has no END_DATA_FORMAT");
      }
      if (mToken.symbol != Symbol::kIdentifier) {
        return error(shown(mToken) + " cannot name a field");
      }
      ++mLayout.fields;
      step = advance();
      step = step.ok() ? skipLineEnds() : step;
    }
    return step.ok() ? advance() : step;
  }

  Status data() {
    // Data without a format are refused here, so hasData implies that formatBegin is set;
    // countedText() reads it without a check.
    if (!mLayout.formatBegin) {
      return error("BEGIN_DATA comes before any BEGIN_DATA_FORMAT");
    }
    mLayout.hasData = true;
    Status step = opening("BEGIN_DATA");
    while (step.ok() && mToken.symbol != Symbol::kEndData && mToken.symbol != Symbol::kEnd) {
      if (mToken.symbol != Symbol::kIdentifier && mToken.symbol != Symbol::kNumber &&
          mToken.symbol != Symbol::kString) {
        return error(shown(mToken) + " stands among the data");
      }
      // Line ends between values are skipped, so a set may spread over several lines or share one;
      // checkedSets() divides the total instead of looking at rows.
      ++mLayout.values;
      step = advance();
      step = step.ok() ? skipLineEnds() : step;
    }
    // A missing END_DATA is accepted, and the table then ends where the text does.
    mLayout.end = mToken.symbol == Symbol::kEndData ? mToken.end : mToken.begin;
    return step;
  }

  std::string_view mText;
  Scanner mScanner;
  Token mToken;
  Layout mLayout;
};

// The sets that the data hold, once each NUMBER_OF_SETS agrees with them.
Result<std::size_t> checkedSets(const Layout& layout, std::size_t mostSets) {
  const std::string most = std::to_string(mostSets);
  // Claims that are too large are refused first, with their line. One that is no readable number
  // passes here and fails the comparison at the end.
  for (const SetsClaim& claim : layout.sets) {
    const auto claimed = readNumber(claim.text);
    if (claimed && *claimed > static_cast<double>(mostSets)) {
      return Status::Error("line " + std::to_string(claim.line) + ": NUMBER_OF_SETS " +
                           numberText(*claimed) + " is more than the " + most +
                           " patches that a chart may have");
    }
  }
  if (!layout.hasData) {
    return Status::Error("holds no patches");
  }
  // Must come before the division below, which would divide by zero.
  if (layout.fields == 0) {
    return Status::Error("line " + std::to_string(layout.formatLine) +
                         ": BEGIN_DATA_FORMAT names no fields");
  }
  // With 8 fields, 192 values make 24 sets; 190 leave a remainder of 6 and are refused.
  if (layout.values % layout.fields != 0) {
    return Status::Error("holds " + std::to_string(layout.values) +
                         " data values, which are not whole sets of its " +
                         std::to_string(layout.fields) + " fields");
  }
  const std::size_t sets = layout.values / layout.fields;
  // Zero values leave no remainder, so an empty data section gets past the check above.
  if (sets == 0) {
    return Status::Error("holds no patches");
  }
  if (sets > mostSets) {
    return Status::Error("holds " + std::to_string(sets) + " patches, more than the " + most +
                         " patches that a chart may have");
  }
  // After the remainder check this product equals layout.values, so it cannot overflow.
  if (sets * layout.fields > kMostTableValues) {
    return Status::Error("holds " + std::to_string(sets) + " sets of " +
                         std::to_string(layout.fields) + " fields, more than the " +
                         std::to_string(kMostTableValues) + " values that Little CMS reads");
  }
  if (layout.sets.empty()) {
    return Status::Error("has no NUMBER_OF_SETS before its data");
  }
  // A repeated NUMBER_OF_SETS is held to the same number: no single one wins over the others.
  for (const SetsClaim& claim : layout.sets) {
    const auto claimed = readNumber(claim.text);
    if (!claimed || *claimed != static_cast<double>(sets)) {
      return Status::Error("line " + std::to_string(claim.line) + ": NUMBER_OF_SETS is " +
                           (claim.text.empty() ? "empty" : escapeControlCharacters(claim.text)) +
                           ", but the data hold " + std::to_string(sets) + " sets");
    }
  }
  return sets;
}

// The table's text up to its end, each NUMBER_OF_FIELDS saying `fields`.
std::string countedText(std::string_view text, const Layout& layout) {
  // Replaces begin to end of the text with `text`; begin == end inserts.
  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  const std::string fields = std::to_string(layout.fields);
  std::vector<Edit> edits;
  for (const FieldCount& count : layout.fieldCounts) {
    // The space after a replaced value keeps it apart from what follows: "9"FOO would otherwise
    // become 8FOO, a single identifier. A count without a value gets its space in front, as it is
    // put right behind the keyword.
    edits.push_back({count.begin, count.end,
                     count.begin == count.end
                         ? " " + fields
                         : fields + (count.takesLineEnd ? std::string(1, text[count.end - 1])
                                                        : std::string(" "))});
  }
  // The line end lets BEGIN_DATA_FORMAT start a line of its own. From here on the new text is one
  // line ahead of the line numbers of the given one.
  if (!layout.countBeforeFormat) {
    edits.push_back(
        {*layout.formatBegin, *layout.formatBegin, "NUMBER_OF_FIELDS " + fields + "\n"});
  }
  // The copying below needs the edits in text order, and the inserted line was added last although
  // a count between the format and the data lies behind it.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& left, const Edit& right) { return left.begin < right.begin; });
  std::string counted;
  counted.reserve(layout.end + 64);
  // Up to here the given text has been copied or replaced; the bytes between edits pass unchanged.
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    counted.append(text.substr(copied, edit.begin - copied));
    counted += edit.text;
    copied = edit.end;
  }
  counted.append(text.substr(copied, layout.end - copied));
  return counted;
}

}  // namespace

// The checks come before the edits because countedText() relies on a format being present. The
// result owns its text and does not refer to the given one.
Result<CountedTable> countedFirstTable(std::string_view text, std::size_t mostSets) {
  const int firstLine = firstLineKind(text);
  if (firstLine == 0) {
    return Status::Error("is not a CGATS file");
  }
  auto layout = TableScan(text, firstLine).run();
  if (!layout.ok()) {
    return layout.status();
  }
  const auto sets = checkedSets(layout.value(), mostSets);
  if (!sets.ok()) {
    return sets.status();
  }
  CountedTable table{countedText(text, layout.value()), layout.value().fields, sets.value()};
  // An edit may change the first line itself. NUMBER_OF_FIELDS "9"FOO counts as two words, as no
  // space follows the quote, but with 8 fields it becomes NUMBER_OF_FIELDS 8 FOO, three words,
  // which is no longer taken for CGATS.
  if (firstLineKind(table.text) != firstLine) {
    return Status::Error(
        "has a first line that Little CMS does not read once NUMBER_OF_FIELDS "
        "says the count of its fields");
  }
  return table;
}

}  // namespace zelk::host::colour
