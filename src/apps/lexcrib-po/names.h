// SPDX-License-Identifier: MIT
// names: the files a run of lexcrib-po reads and writes, from the names on
// its command line.
//
// A table is named by its base, a path without extension ("data/texts"),
// or by its file ("data/texts.str", the name tab completion gives); an
// extension is recognised in any case. A translation table may be an STR
// file or a lexcrib text file; its extension says which, and without one it
// is the one of the two that exists. Every run refuses, before it reads or
// writes anything, an output that is one of its own inputs under any
// spelling or link: writing it would destroy what the run reads, a template
// above all, which the next game update is merged against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/lexcrib-po/report.h"

namespace lexcrib::po_app {

inline constexpr char kStdoutName[] = "-";  // an output that is standard output

// A table's file and its base, the name its siblings are formed from.
struct TableName {
    std::string file;  // "data/texts.str"
    std::string base;  // "data/texts"
};

// The STR file that `name` names, with or without its extension.
TableName str_name(const std::string& name);
// The translation table that `name` names: the file itself when it ends in
// .str or .txt, else the one of name.str and name.txt that exists (name.txt
// when neither does, for its reader to report); both existing is reported
// through file_trouble.
std::string translation_file(Report& report, const std::string& name);
// Whether `name` ends in `extension` (".str"), in any case.
bool has_extension(std::string_view name, std::string_view extension);

// The code page beside the STR file `str_path`: the MBToUni.dat of its
// directory. Throws std::bad_alloc when memory runs out.
std::string code_page_beside(const std::string& str_path);

// A file a run reads, and what it is to the run ("the template").
struct RunInput {
    const char* role;
    std::string path;
};

// Reports through file_trouble an `output` that is the same file as one of
// `inputs`: the same device and inode where both exist, else the same path
// once both are made absolute and normal, links resolved. Standard output
// ("-") is no file.
void refuse_output_over_inputs(Report& report, const std::string& output, const std::vector<RunInput>& inputs);

}  // namespace lexcrib::po_app
