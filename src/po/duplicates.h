// SPDX-License-Identifier: MIT
// duplicates: the reader's check that no two messages of a PO file share a
// key (the context, or none, and the msgid), as msgfmt checks it.
//
// Each message's key is kept in an arena as it is read, and hashed there
// while it is in the cache; at the end the hashes are sorted, so that equal
// keys lie side by side, and the keys compared in full there. Looking every
// key up in a hash table as it comes would cost a cache miss per message;
// sorting reads memory in order.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "fast/arena.h"
#include "po/pofile.h"

namespace lexcrib {

class DuplicateFinder {
public:
    // Records the key of the complete message `m`, whose diagnostic, if it is
    // a duplicate, stands before the diagnostic at `diagnostic_at`.
    // `lent_id`, unless null, is a string equal to its msgid that stays
    // where it is until report() has returned, which it keeps instead of a
    // copy. Throws std::bad_alloc when memory runs out.
    void add(const PoMessage& m, std::size_t diagnostic_at, std::optional<std::string_view> lent_id);

    // Inserts a "duplicate message definition" error into `diagnostics` for
    // every message whose key an earlier one has, naming the first of them,
    // each where it would stand had it been found as its message was read.
    // Call once, after the last add().
    void report(std::vector<PoDiagnostic>& diagnostics);

private:
    struct Hash {
        std::size_t hash;
        std::size_t key;  // index into keys_
        bool operator<(const Hash& o) const { return hash != o.hash ? hash < o.hash : key < o.key; }
    };
    struct Key {
        std::string_view context;  // in strings_
        std::string_view id;
        bool has_context;
        std::size_t line;
        std::size_t diagnostic_at;
    };
    // A message whose key an earlier one has.
    struct Found {
        std::size_t diagnostic_at;
        std::size_t key;
        std::size_t first_line;
        bool operator<(const Found& o) const {
            return diagnostic_at != o.diagnostic_at ? diagnostic_at < o.diagnostic_at : key < o.key;
        }
    };

    void sort_hashes();
    std::vector<Found> find_all();
    void find_in_group(std::size_t group, std::size_t end, std::vector<std::size_t>& firsts,
                       std::vector<Found>& found) const;
    static std::size_t hash(const Key& key);
    static bool same(const Key& a, const Key& b);

    StringArena<char> strings_;
    std::deque<Key> keys_;      // in file order; a deque grows without copying
    std::vector<Hash> hashes_;  // one per key
};

}  // namespace lexcrib
