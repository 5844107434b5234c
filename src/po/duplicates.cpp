// SPDX-License-Identifier: MIT
// Finding the messages of a PO file whose key an earlier one has.
#include "po/duplicates.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <utility>

namespace lexcrib {

void DuplicateFinder::add(const PoMessage& m, std::size_t diagnostic_at, std::optional<std::string_view> lent_id) {
    const std::string_view context = m.msgctxt ? std::string_view(*m.msgctxt) : std::string_view();
    const std::string_view id = lent_id ? *lent_id : strings_.add(m.msgid);
    keys_.push_back({strings_.add(context), id, m.msgctxt.has_value(), m.line, diagnostic_at});
    hashes_.push_back({hash(keys_.back()), keys_.size() - 1});
}

void DuplicateFinder::report(std::vector<PoDiagnostic>& diagnostics) {
    const std::vector<Found> found = find_all();
    std::vector<PoDiagnostic> merged;
    merged.reserve(diagnostics.size() + found.size());
    std::size_t next = 0;
    for (const Found& f : found) {
        while (next < f.diagnostic_at) merged.push_back(std::move(diagnostics[next++]));
        merged.push_back({keys_[f.key].line, 0, true,
                          "duplicate message definition (the first is on line " + std::to_string(f.first_line) +
                              ")"});
    }
    while (next < diagnostics.size()) merged.push_back(std::move(diagnostics[next++]));
    diagnostics.swap(merged);
}

// Every message whose key an earlier one has, in the order of their
// diagnostics.
std::vector<DuplicateFinder::Found> DuplicateFinder::find_all() {
    sort_hashes();
    std::vector<Found> found;
    std::vector<std::size_t> firsts;
    for (std::size_t group = 0; group < hashes_.size();) {
        std::size_t end = group + 1;
        while (end < hashes_.size() && hashes_[end].hash == hashes_[group].hash) ++end;
        // A hash of its own is a key of its own: its key, far away in
        // memory, need not be read.
        if (end - group > 1) find_in_group(group, end, firsts, found);
        group = end;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The duplicates among the keys of hashes_[group, end), which share a hash,
// into `found`; `firsts` is room for the first message of each key there.
void DuplicateFinder::find_in_group(std::size_t group, std::size_t end, std::vector<std::size_t>& firsts,
                                    std::vector<Found>& found) const {
    firsts.clear();
    for (std::size_t i = group; i < end; ++i) {  // in file order: sorted by index too
        const Key& key = keys_[hashes_[i].key];
        const auto first =
            std::find_if(firsts.begin(), firsts.end(), [&](std::size_t f) { return same(keys_[f], key); });
        if (first == firsts.end()) {
            firsts.push_back(hashes_[i].key);
        } else {
            found.push_back({key.diagnostic_at, hashes_[i].key, keys_[*first].line});
        }
    }
}

// Sorts hashes_ by hash, then by key. They are first spread into buckets by
// their top bits, in a pass that counts and one that places them, each
// reading them in order; each bucket is then sorted on its own, within the
// cache, where one sort of them all would not stay in it. Placing writes to
// as many places in turn as there are buckets: at most 2048, which the cache
// and the address translation buffers hold.
void DuplicateFinder::sort_hashes() {
    constexpr unsigned kHashBits = 8 * sizeof(std::size_t);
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
    std::vector<Hash> placed(hashes_.size());
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const Hash& h : hashes_) placed[next[bucket(h)]++] = h;  // in key order within a bucket
    for (std::size_t b = 0; b + 1 < starts.size(); ++b)
        std::sort(placed.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                  placed.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]));
    hashes_.swap(placed);
}

std::size_t DuplicateFinder::hash(const Key& key) {
    const std::size_t h = std::hash<std::string_view>{}(key.id);
    return key.has_context ? h ^ (std::hash<std::string_view>{}(key.context) * 31 + 1) : h;
}

bool DuplicateFinder::same(const Key& a, const Key& b) {
    return a.has_context == b.has_context && a.context == b.context && a.id == b.id;
}

}  // namespace lexcrib
