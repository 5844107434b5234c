// SPDX-License-Identifier: MIT
// holders: owners of the core's structures that release them on every path
// unless handed on with release().
//
// `TableHolder` holds an STR_File (released with str_close), `MakerHolder`
// an STR_Maker (strmaker_free) and `TextHolder` a TXTUNI_File (txtuni_free).
// Each takes a structure obtained through lexcrib::mem_resize, such as one of
// lexcrib::mem_new, or null; releasing null does nothing.
#pragma once

#include <memory>

#include "core/strfile.h"
#include "core/strmaker.h"
#include "core/unitext.h"

namespace lexcrib {

struct TableClose {
    void operator()(STR_File* table) const { str_close(table, 0); }
};
using TableHolder = std::unique_ptr<STR_File, TableClose>;

struct MakerFree {
    void operator()(STR_Maker* maker) const { strmaker_free(maker); }
};
using MakerHolder = std::unique_ptr<STR_Maker, MakerFree>;

struct TextFree {
    void operator()(TXTUNI_File* text) const { txtuni_free(text); }
};
using TextHolder = std::unique_ptr<TXTUNI_File, TextFree>;

}  // namespace lexcrib
