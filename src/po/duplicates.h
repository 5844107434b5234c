// SPDX-License-Identifier: MIT
// duplicates: the reader's check that no two messages of a PO file share a
// key (the context, or none, and the msgid), as msgfmt checks it.
//
// Each message's key is kept in an arena as it is read, and hashed there
// while it is in the cache; at the end the hashes are sorted, so that equal
// keys lie side by side, and the keys compared in full there. Looking every
// key up in a hash table as it comes would cost a cache miss per message;
// sorting reads memory in order. A key takes 32 bytes and its hash 8 beside
// the strings, so that a file of the smallest messages (some twenty bytes
// each) still needs about twice its size: lines, sizes and counts are kept
// in 32 bits, which a file below 4 GiB never passes.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // copy. Throws std::bad_alloc when memory runs out, and std::length_error
    // for a message that a file of 4 GiB or more can hold (past line
    // 4,294,967,295, or a string of 4 GiB).
    void add(const PoMessage& m, std::size_t diagnostic_at, std::optional<std::string_view> lent_id);

    // Inserts a "duplicate message definition" error into `diagnostics` for
    // every message whose key an earlier one has, naming the first of them,
    // each where it would stand had it been found as its message was read,
    // and keeps the first `most` of them all. Returns how many it did not
    // keep. Call once, after the last add().
    std::size_t report(std::vector<PoDiagnostic>& diagnostics, std::size_t most);

private:
    struct Hash {
        std::uint32_t hash;
        std::uint32_t key;  // index into keys_
        bool operator<(const Hash& o) const { return hash != o.hash ? hash < o.hash : key < o.key; }
    };
    struct Key {
        const char* context;  // in strings_; null when the message has none
        const char* id;       // in strings_, or lent
        std::uint32_t context_size;
        std::uint32_t id_size;
        std::uint32_t line;
        std::uint32_t diagnostic_at;
        std::string_view context_view() const { return {context, context_size}; }
        std::string_view id_view() const { return {id, id_size}; }
    };
    // A message whose key an earlier one has.
    struct Found {
        std::uint32_t diagnostic_at;
        std::uint32_t key;
        std::uint32_t first_line;
        bool operator<(const Found& o) const {
            return diagnostic_at != o.diagnostic_at ? diagnostic_at < o.diagnostic_at : key < o.key;
        }
    };
    // The first `most` of the messages whose key an earlier one has, in the
    // order of their diagnostics, and how many there are in all.
    struct FirstFound {
        std::vector<Found> first;
        std::size_t count = 0;
        std::size_t most = 0;
        void add(const Found& found);
    };

    void sort_hashes();
    FirstFound find_all(std::size_t most);
    void find_in_group(std::size_t group, std::size_t end, std::vector<std::uint32_t>& firsts,
                       FirstFound& found) const;
    static std::uint32_t hash(const Key& key);
    static bool same(const Key& a, const Key& b);

    StringArena<char> strings_;
    std::deque<Key> keys_;      // in file order; a deque grows without copying
    std::vector<Hash> hashes_;  // one per key
};

}  // namespace lexcrib
