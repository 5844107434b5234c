// SPDX-License-Identifier: MIT
// lexcrib: the command-line front end. It prints the banner, checks the two
// arguments, forms the STR and text file names, runs the one operation the
// letter names and turns the outcome into the exit status:
//   0 done, 1 wrong arguments, 2 the input could not be loaded,
//   3 unknown operation letter, 4 no memory for the file names,
//   5 the output could not be written.
#pragma once

// The whole program; `main` only calls it.
int lexcrib_main(int argc, char** argv);
