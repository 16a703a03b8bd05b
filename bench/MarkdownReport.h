// A benchmark's run kept as a Markdown page: --markdown FILE runs the same benchmark again as a
// child without that option, passes its output through unchanged, and writes FILE with the
// date, the commit, the machine's processors and load, the command, and the output as it was
// printed. Pages worth keeping go to bench/results/ under a dated name.
#pragma once

#include <string>
#include <vector>

namespace bench {

// With --markdown FILE among the arguments: runs the benchmark as described above and returns
// its exit status (2 when FILE is missing, 1 when the run or the page fails). Without it: -1,
// and the benchmark runs as usual.
int RunAsMarkdownPageIfAsked(int argc, char** argv, const char* program);

} // namespace bench
