// Start-up trace of the test executable ("--startup-trace FILE"), read by bench/startup.mjs: one line
// "qebo-trace <mark> <wall-clock ms since the epoch>" on standard output per step the process
// itself sees (entered main, context built, shell built, window mapped, web process spawned, the
// page's load started, committed and finished), then once the page has painted, one line
// "qebo-trace page <JSON>": what FILE (the body of an async function, run in the page once its
// document is committed) resolves with; the benchmark's script waits for the first paint and
// answers the page's own timings.
#pragma once

#include "lib/run.hpp"

namespace testexe {

// Prints the first mark, reads the page script and hooks the GTK and WebKit signals; call first
// thing in main.
void start_startup_trace(const char* page_script_path);

// The start-up steps with the context and shell steps marked.
app::startup::Steps traced_steps();

}  // namespace testexe
