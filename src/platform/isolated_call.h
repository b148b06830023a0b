#pragma once
// Work handed to code that trusts its input (a library's decoder of an old disk format) runs in
// a child process: should it crash or hang on a damaged file, the program says the file is
// damaged and goes on.

#include <functional>
#include <string>

// How the work in the child went.
enum class Isolated { Done, Crashed, TimedOut, Unstartable };

/// Runs the work in a child process and gives back the bytes it returned; the child is killed
/// after the seconds given. Done with the bytes, or why there are none.
Isolated run_isolated(const std::function<std::string()>& work, int seconds, std::string& bytes);
