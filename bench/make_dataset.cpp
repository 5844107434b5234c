// SPDX-License-Identifier: MIT
// Writes a large game-like data set for timing the tool:
//
//   make_dataset <directory> <name> <entries> [seed]
//
// gives <directory>/MBToUni.dat and <directory>/<name>.str. The same seed and
// count always give the same bytes, on every platform (the generator below is
// our own, not a standard distribution).
//
// The code page has 624 units, so that code indices need zero, one and two
// escape bytes:
//   0-255    U+0000-U+00FF  Latin-1
//   256-383  U+0100-U+017F  Latin Extended-A (Polish, Czech, ...)
//   384-527  U+0370-U+03FF  Greek
//   528-623  U+0400-U+045F  Cyrillic
// Entries are texts of 0 to 400 characters (most short, some long) in
// English, German, Polish, Greek and Russian, with parameters, percent signs,
// tabs, line feeds, the odd backslash and carriage return; a few entries are
// empty (an empty text chunk) and a few absent (a stored offset below the
// offset table's size). Entries are laid out as the tool writes them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace {

using fixtures::Bytes;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    // true with the chance `per_mille` / 1000.
    bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }

private:
    std::uint64_t state_;
};

std::u16string code_page() {
    std::u16string table = fixtures::latin1_table();
    for (char16_t u = 0x0100; u <= 0x017F; ++u) table.push_back(u);
    for (char16_t u = 0x0370; u <= 0x03FF; ++u) table.push_back(u);
    for (char16_t u = 0x0400; u <= 0x045F; ++u) table.push_back(u);
    return table;
}

using Words = std::vector<std::u16string_view>;

// Built on first use rather than at start-up, where a failed allocation
// could not be caught.
const std::array<Words, 5>& languages() {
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

// The entry bytes of one text, in the encoder's shape: a text chunk, then for
// every parameter the padding, the parameter chunk and a new text chunk, then
// the end chunk.
class ChunkWriter {
public:
    explicit ChunkWriter(const std::vector<std::uint32_t>& index) : index_(index) {}

    void character(char16_t unit) {
        std::uint32_t k = index_[unit];
        while (k > 254) {
            payload_.push_back(0xFF);
            k -= 254;
        }
        payload_.push_back(static_cast<std::uint8_t>(k));
        ++characters_;
    }
    void parameter(std::uint32_t number) {
        close_text();
        while (out_.size() % 4 != 0) out_.push_back(0);
        fixtures::put_le32(out_, 2u | ((number - 1) << 8));
        ++characters_;
    }
    std::size_t characters() const { return characters_; }
    Bytes finish() {
        close_text();
        fixtures::put_le32(out_, 0);
        return std::move(out_);
    }

private:
    void close_text() {
        fixtures::put_le32(out_, 1u | (static_cast<std::uint32_t>(payload_.size()) << 8));
        out_.insert(out_.end(), payload_.begin(), payload_.end());
        payload_.clear();
    }

    const std::vector<std::uint32_t>& index_;
    Bytes out_;
    Bytes payload_;
    std::size_t characters_ = 0;
};

// Most texts are short labels and lines, some are long descriptions.
std::size_t text_length(Random& random) {
    const std::uint32_t kind = random.below(100);
    if (kind < 50) return 1 + random.below(70);
    if (kind < 82) return 70 + random.below(150);
    return 220 + random.below(181);
}

Bytes game_entry(Random& random, const std::vector<std::uint32_t>& index) {
    ChunkWriter out(index);
    const std::size_t length = text_length(random);
    const Words& words = languages()[random.below(languages().size())];
    bool sentence_start = true;
    while (out.characters() < length) {
        const std::uint32_t roll = random.below(1000);
        if (roll < 40) {
            out.parameter(1 + random.below(random.chance(100) ? 20 : 3));
        } else if (roll < 50) {
            for (char16_t u : std::u16string_view(u" 100%")) out.character(u);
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
            out.character(random.chance(500) ? u'.' : u',');
            out.character(u' ');
            sentence_start = true;
        } else {
            std::u16string_view word = words[random.below(words.size())];
            for (std::size_t i = 0; i < word.size() && out.characters() < length; ++i) {
                char16_t u = word[i];
                if (i == 0 && sentence_start && u >= u'a' && u <= u'z') u = u - u'a' + u'A';
                out.character(u);
            }
            sentence_start = false;
            if (out.characters() < length) out.character(u' ');
        }
    }
    return out.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::printf("usage: make_dataset <directory> <name> <entries> [seed]\n");
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    Random random(argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1);

    const std::u16string table = code_page();
    std::vector<std::uint32_t> index(65536, 95);
    for (std::size_t k = table.size(); k-- > 0;) index[table[k]] = static_cast<std::uint32_t>(k);

    const std::uint32_t offsets_size = 4 * count;
    std::vector<std::int32_t> offsets;
    offsets.reserve(count);
    Bytes block;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t kind = random.below(1000);
        if (kind < 30) {  // absent
            offsets.push_back(static_cast<std::int32_t>(offsets_size - 1));
            continue;
        }
        offsets.push_back(static_cast<std::int32_t>(block.size() + offsets_size));
        const Bytes entry = kind < 70 ? ChunkWriter(index).finish() : game_entry(random, index);
        block.insert(block.end(), entry.begin(), entry.end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    std::filesystem::create_directories(dir);
    fixtures::write_file(dir / "MBToUni.dat", fixtures::code_page_file(table));
    fixtures::write_file(dir / (name + ".str"), fixtures::str_file_raw(4207, offsets, block));
    return 0;
}
