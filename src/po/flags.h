// SPDX-License-Identifier: MIT
// flags: the order in which gettext keeps a message's flags ("#," words),
// which the reader gives its messages and the writer writes.
#pragma once

#include <string>
#include <vector>

namespace lexcrib {

// Whether `flags` are in gettext's order already: fuzzy first, then the
// others as given, each once.
bool flags_in_order(const std::vector<std::string>& flags);
// `given` in gettext's order, each flag once.
std::vector<std::string> ordered_flags(const std::vector<std::string>& given);

}  // namespace lexcrib
