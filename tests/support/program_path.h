#pragma once
// Where the program under test is: the one that LIBGRAFT_BINARY names in the environment (each
// variant of the tests is given its own copy of the program), else the one this build made.
// The tests name it LIBGRAFT_BINARY.

/// The path of the program the tests run.
const char* libgraft_binary();
