// SPDX-License-Identifier: MIT
// Finding the messages of a PO file whose key an earlier one has.
#include "po/duplicates.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "text/wordscan.h"

namespace lexcrib {

namespace {

std::uint32_t as_32_bits(std::size_t value) {
    if (value > UINT32_MAX) throw std::length_error("a PO file of 4 GiB or more");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void DuplicateFinder::add(const PoMessage& m, std::size_t diagnostic_at, std::optional<std::string_view> lent_id) {
    Key key{};
    key.line = as_32_bits(m.line);
    key.diagnostic_at = as_32_bits(diagnostic_at);
    key.id_size = as_32_bits(m.msgid.size());
    (void)as_32_bits(keys_.size() + 1);
    if (m.msgctxt) {
        key.context_size = as_32_bits(m.msgctxt->size());
        key.context = strings_.add(*m.msgctxt).data();
    }
    key.id = lent_id ? lent_id->data() : strings_.add(m.msgid).data();
    keys_.push_back(key);
    hashes_.push_back({hash(key), static_cast<std::uint32_t>(keys_.size() - 1)});
}

std::size_t DuplicateFinder::report(std::vector<PoDiagnostic>& diagnostics, std::size_t most) {
    const FirstFound found = find_all(most);
    std::vector<PoDiagnostic> merged;
    merged.reserve(std::min(diagnostics.size() + found.first.size(), most));
    std::size_t dropped = found.count - found.first.size();
    const auto keep = [&](PoDiagnostic&& d) {
        if (merged.size() < most) {
            merged.push_back(std::move(d));
        } else {
            ++dropped;
        }
    };
    std::size_t next = 0;
    // A position past the diagnostics kept lies past `most` of them.
    for (const Found& f : found.first) {
        while (next < f.diagnostic_at && next < diagnostics.size())
            keep(std::move(diagnostics[next++]));
        keep({keys_[f.key].line, 0, true,
              "duplicate message definition (the first is on line " + std::to_string(f.first_line) +
                  ")"});
    }
    while (next < diagnostics.size()) keep(std::move(diagnostics[next++]));
    diagnostics.swap(merged);
    return dropped;
}

// Keeps the first `most` in a heap whose top is the last of them: a file of
// a million duplicates keeps no million of them.
void DuplicateFinder::FirstFound::add(const Found& found) {
    ++count;
    if (first.size() < most) {
        first.push_back(found);
        std::push_heap(first.begin(), first.end());
    } else if (!first.empty() && found < first.front()) {
        std::pop_heap(first.begin(), first.end());
        first.back() = found;
        std::push_heap(first.begin(), first.end());
    }
}

// The messages whose key an earlier one has, the first `most` of them in the
// order of their diagnostics.
DuplicateFinder::FirstFound DuplicateFinder::find_all(std::size_t most) {
    sort_hashes();
    FirstFound found;
    found.most = most;
    std::vector<std::uint32_t> firsts;
    for (std::size_t group = 0; group < hashes_.size();) {
        std::size_t end = group + 1;
        while (end < hashes_.size() && hashes_[end].hash == hashes_[group].hash) ++end;
        // A hash of its own is a key of its own: its key, far away in
        // memory, need not be read.
        if (end - group > 1) find_in_group(group, end, firsts, found);
        group = end;
    }
    std::sort_heap(found.first.begin(), found.first.end());
    return found;
}

// The duplicates among the keys of hashes_[group, end), which share a hash,
// into `found`; `firsts` is room for the first message of each key there.
void DuplicateFinder::find_in_group(std::size_t group, std::size_t end,
                                    std::vector<std::uint32_t>& firsts, FirstFound& found) const {
    firsts.clear();
    for (std::size_t i = group; i < end; ++i) {  // in file order: sorted by index too
        const Key& key = keys_[hashes_[i].key];
        const auto first = std::find_if(firsts.begin(), firsts.end(),
                                        [&](std::uint32_t f) { return same(keys_[f], key); });
        if (first == firsts.end()) {
            firsts.push_back(hashes_[i].key);
        } else {
            found.add({key.diagnostic_at, hashes_[i].key, keys_[*first].line});
        }
    }
}

// Sorts hashes_ by hash, then by key. They are first spread into buckets by
// their top bits, in a pass that counts and one that places them where they
// are, each hash swapped into its bucket's next place until the one in hand
// belongs where it was taken from (no second array: the hashes are a fifth
// of what the finder holds); each bucket is then sorted on its own, within
// the cache, where one sort of them all would not stay in it. Placing writes
// to as many places in turn as there are buckets: at most 2048, which the
// cache and the address translation buffers hold.
void DuplicateFinder::sort_hashes() {
    constexpr unsigned kHashBits = 32;
    constexpr unsigned kMostBucketBits = 11;
    const auto bits = static_cast<unsigned>(std::bit_width(hashes_.size() / 8));
    if (bits < 4) {
        std::sort(hashes_.begin(), hashes_.end());
        return;
    }
    const unsigned shift = kHashBits - std::min(bits, kMostBucketBits);
    const auto bucket = [&](const Hash& h) { return h.hash >> shift; };
    std::vector<std::size_t> starts((std::size_t{1} << (kHashBits - shift)) + 1, 0);
    for (const Hash& h : hashes_) ++starts[bucket(h) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        while (next[b] < starts[b + 1]) {
            Hash in_hand = hashes_[next[b]];
            for (std::size_t target = bucket(in_hand); target != b; target = bucket(in_hand))
                std::swap(in_hand, hashes_[next[target]++]);
            hashes_[next[b]++] = in_hand;
        }
    }
    for (std::size_t b = 0; b + 1 < starts.size(); ++b)
        std::sort(hashes_.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                  hashes_.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]));
}

namespace {

// A hash of `bytes` after `h`, eight bytes at a time: each word is mixed in
// with a multiplication, which spreads its bits upwards only; the finish
// below spreads them down again. It needs no more than telling keys apart
// well enough: keys with the same hash are compared in full.
std::uint64_t hash_bytes(std::uint64_t h, std::string_view bytes) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
    const std::size_t size = bytes.size();
    h ^= std::uint64_t{size} << 32;
    if (size < 8) {
        for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kOdd;
        return h;
    }
    // The last eight bytes as a word of their own, overlapping the words
    // before when the size is not a multiple of eight.
    for (std::size_t pos = 0; pos + 8 < size; pos += 8) h = (h ^ wordscan::load(bytes.data() + pos)) * kOdd;
    return (h ^ wordscan::load(bytes.data() + size - 8)) * kOdd;
}

// The last steps of MurmurHash3's 64-bit hash: every bit of `h` moves every
// bit of the result.
std::uint64_t finish_hash(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 33);
}

}  // namespace

// The high half of a 64-bit hash, folded with the low one: the buckets above
// take its top bits. The hash only decides which keys are compared, never
// the order of the diagnostics.
std::uint32_t DuplicateFinder::hash(const Key& key) {
    std::uint64_t h = hash_bytes(0, key.id_view());
    if (key.context != nullptr) h = hash_bytes(h ^ 1, key.context_view());
    const std::uint64_t wide = finish_hash(h);
    return static_cast<std::uint32_t>(wide >> 32) ^ static_cast<std::uint32_t>(wide);
}

bool DuplicateFinder::same(const Key& a, const Key& b) {
    return (a.context == nullptr) == (b.context == nullptr) &&
           a.context_view() == b.context_view() && a.id_view() == b.id_view();
}

}  // namespace lexcrib
