// The program: everything happens in `run`, which never returns. Arguments and environment are
// not the program's to read.
#include "lib/run.hpp"

namespace {

[[noreturn]] void program_entry() { app::run(); }

}  // namespace

int main() { program_entry(); }
