// SPDX-License-Identifier: MIT
#include "game_text.h"

#include <array>
#include <string_view>
#include <utility>

namespace fixtures {

namespace {

using Words = std::vector<std::u16string_view>;

// Built on first use rather than at start-up, where a failed allocation
// could not be caught.
const std::array<Words, 5>& languages() {
    // Initialised once, even when threads race for it. The views point to string literals, which
    // last as long as the program. The lists differ in length, so a word must be drawn by its own
    // list's size.
    static const std::array<Words, 5> kLanguages = {{
        {u"the",      u"gate",  u"of",       u"Gravemoor", u"is",      u"sealed", u"find",
         u"warden's", u"key",   u"you",      u"found",     u"gold",    u"coins",  u"in",
         u"crypt",    u"quest", u"complete", u"drowned",   u"bell",    u"armour", u"repaired",
         u"hits",     u"for",   u"damage",   u"spell",     u"shield",  u"north",  u"tower",
         u"merchant", u"sells", u"potions",  u"and",       u"scrolls", u"beware", u"night"},
        {u"Öffne",    u"die",      u"Tür",       u"zur",           u"Gruft",     u"Schlüssel",
         u"des",      u"Wächters", u"größer",    u"Rüstung",       u"repariert", u"Händler",
         u"verkauft", u"Tränke",   u"und",       u"Schriftrollen", u"Straße",    u"nördlich",
         u"Turm",     u"Glocke",   u"ertrunken", u"Schaden",       u"für"},
        {u"Łucznik",   u"z",         u"Żółtej",    u"Wieży",  u"otwórz",     u"bramę",
         u"klucz",     u"strażnika", u"znalazłeś", u"złote",  u"monety",     u"w",
         u"krypcie",   u"zadanie",   u"ukończone", u"zbroja", u"naprawiona", u"kupiec",
         u"sprzedaje", u"mikstury",  u"i",         u"zwoje",  u"uważaj",     u"nocą"},
        {u"Η",       u"πύλη",   u"είναι",    u"σφραγισμένη",  u"βρες",     u"το",
         u"κλειδί",  u"του",    u"φύλακα",   u"βρήκες",       u"χρυσά",    u"νομίσματα",
         u"στην",    u"κρύπτη", u"αποστολή", u"ολοκληρώθηκε", u"πανοπλία", u"έμπορος",
         u"πουλάει", u"φίλτρα", u"και",      u"πάπυρους",     u"πρόσεχε",  u"νύχτα"},
        {u"Привет",  u"путник", u"Ёлка",    u"у",         u"ворот",    u"врата",   u"запечатаны",
         u"найди",   u"ключ",   u"стража",  u"ты",        u"нашёл",    u"золотые", u"монеты",
         u"в",       u"склепе", u"задание", u"выполнено", u"доспех",   u"починен", u"торговец",
         u"продаёт", u"зелья",  u"и",       u"свитки",    u"берегись", u"ночи",    u"урон"},
    }};
    return kLanguages;
}

// The pieces of one text as it grows, and its length in characters, a
// parameter counting as one.
class TextWriter {
public:
    void character(char16_t unit) {
        // Starts a new piece only at the beginning or after a parameter, so text pieces are never
        // empty and never stand side by side.
        if (pieces_.empty() || pieces_.back().parameter != 0) pieces_.push_back(text({}));
        pieces_.back().text.push_back(unit);
        ++characters_;
    }
    void characters(std::u16string_view units) {
        for (char16_t unit : units) character(unit);
    }
    void parameter(std::uint32_t number) {
        // The number must not be 0, which marks a piece as text.
        pieces_.push_back(param(number));
        ++characters_;
    }
    std::size_t size() const { return characters_; }
    bool after_parameter() const { return !pieces_.empty() && pieces_.back().parameter != 0; }
    // Moves the pieces out, so this is the last call on a writer.
    std::vector<Piece> finish() { return std::move(pieces_); }

private:
    std::vector<Piece> pieces_;
    std::size_t characters_ = 0;
};

// Most texts are short labels and lines, some are long descriptions.
std::size_t text_length(Random& random) {
    // Of 100 values, 50 give 1 to 70 characters, 32 give 70 to 219 and 18 give 220 to 400.
    const std::uint32_t kind = random.below(100);
    if (kind < 50) return 1 + random.below(70);
    if (kind < 82) return 70 + random.below(150);
    return 220 + random.below(181);
}

bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

}  // namespace

std::u16string game_code_page() {
    std::u16string table = latin1_table();
    for (char16_t u = 0x0100; u <= 0x017F; ++u) table.push_back(u);
    // Greek takes indices 384 to 527 and Cyrillic 528 to 623, so some indices need two FF bytes:
    // U+0410 has index 544, encoded as FF FF 24.
    for (char16_t u = 0x0370; u <= 0x03FF; ++u) table.push_back(u);
    for (char16_t u = 0x0400; u <= 0x045F; ++u) table.push_back(u);
    return table;
}

GameTexts::GameTexts(std::uint64_t seed) : random_(seed) {}

GameTexts::GameTexts(std::uint64_t seed, std::u16string_view alphabet) : random_(seed) {
    for (char16_t unit : alphabet) {
        // Zero units are left out. If nothing remains, text() uses the word lists, as with the
        // other constructor.
        if (unit != 0) alphabet_.push_back(unit);
    }
}

std::vector<Piece> GameTexts::text() {
    TextWriter out;
    const std::size_t length = text_length(random_);
    // Drawn even when an alphabet is set and the words go unused. All draws share random_, so
    // adding or moving one changes what later draws give.
    const Words& words = languages()[random_.below(languages().size())];
    // 16777216 is 2^24, the largest number whose value less one fits the 24 bits of a parameter
    // chunk.
    const std::uint32_t most_parameter = alphabet_.empty() ? 20 : 16777216;
    bool sentence_start = true;
    while (out.size() < length) {
        // Of 1000 values, 40 give a parameter, 10 the percentage, 8 a tab, 17 a line feed, 2 a
        // backslash, 1 a carriage return, 72 punctuation and the other 850 a word or a run from
        // the alphabet.
        const std::uint32_t roll = random_.below(1000);
        if (roll < 40) {
            const std::uint32_t most = random_.chance(100) ? most_parameter : 3;
            out.parameter(1 + random_.below(most));
        } else if (roll < 50) {
            // Added whole, so a text may end up to 4 characters beyond `length`. The leading space
            // keeps the digits apart from a parameter just before.
            out.characters(u" 100%");
        } else if (roll < 58) {
            out.character(u'\t');
        } else if (roll < 75) {
            out.character(u'\n');
            sentence_start = true;
        } else if (roll < 77) {
            out.character(u'\\');
        } else if (roll < 78) {
            out.character(u'\r');
        } else if (roll < 150) {
            out.character(random_.chance(500) ? u'.' : u',');
            out.character(u' ');
            sentence_start = true;
        } else if (alphabet_.empty()) {
            std::u16string_view word = words[random_.below(words.size())];
            // Cuts the word off where the text reaches its length.
            for (std::size_t i = 0; i < word.size() && out.size() < length; ++i) {
                char16_t u = word[i];
                // Only a to z become capitals; other letters, such as ö or Cyrillic ones, stay as
                // listed.
                if (i == 0 && sentence_start && u >= u'a' && u <= u'z') u = u - u'a' + u'A';
                out.character(u);
            }
            sentence_start = false;
            if (out.size() < length) out.character(u' ');
        } else {
            const std::uint32_t run = 1 + random_.below(8);
            for (std::uint32_t i = 0; i < run && out.size() < length; ++i) {
                char16_t u = alphabet_[random_.below(alphabet_.size())];
                // Draws again while a digit would directly follow a parameter, since in escaped
                // text %1 and then 2 would read as %12. The alphabet therefore needs at least one
                // unit that is not a digit, or this loop would not end.
                while (out.after_parameter() && is_digit(u))
                    u = alphabet_[random_.below(alphabet_.size())];
                out.character(u);
            }
            if (out.size() < length) out.character(u' ');
        }
    }
    return out.finish();
}

GameEntry GameTexts::entry() {
    // Of 1000 values, 30 give an entry with the flag set and no pieces, 40 one with the flag clear
    // and no pieces, and the other 930 a text. Only the last case draws further numbers.
    const std::uint32_t kind = random_.below(1000);
    if (kind < 30) return {true, {}};
    if (kind < 70) return {false, {}};
    return {false, text()};
}

}  // namespace fixtures
