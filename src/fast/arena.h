// SPDX-License-Identifier: MIT
// arena: many strings kept end to end in large blocks.
//
// It owns `StringArena`, which copies strings into blocks of a mebibyte or
// more and hands out views of the copies. A block never moves, so a view stays
// valid as long as the arena, and growing never copies what is stored: a
// table of a million entries takes a few dozen allocations, and every byte of
// memory is written once, where a doubling buffer writes its contents again
// at each growth and touches twice the memory it ends with.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace lexcrib {

template <class Char>
class StringArena {
public:
    // A copy of `text` with a 0 unit after it (the view leaves it out, so its
    // data() can be handed on as a terminated string). Throws std::bad_alloc
    // when memory runs out; what was stored stays.
    std::basic_string_view<Char> add(std::basic_string_view<Char> text) {
        if (capacity_ - used_ < text.size() + 1) {
            capacity_ = text.size() + 1 > kBlockUnits ? text.size() + 1 : kBlockUnits;
            blocks_.push_back(std::make_unique_for_overwrite<Char[]>(capacity_));
            used_ = 0;
        }
        Char* copy = blocks_.back().get() + used_;
        text.copy(copy, text.size());
        copy[text.size()] = Char{};
        used_ += text.size() + 1;
        return {copy, text.size()};
    }

private:
    static constexpr std::size_t kBlockUnits = std::size_t{1} << 20;
    std::vector<std::unique_ptr<Char[]>> blocks_;
    std::size_t used_ = 0;      // units used in the last block
    std::size_t capacity_ = 0;  // units of the last block
};

}  // namespace lexcrib
