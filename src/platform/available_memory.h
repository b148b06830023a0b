#pragma once
// How much memory the host can give the program without swapping.

#include <cstddef>
#include <optional>

/// The host's available memory in bytes (MemAvailable of /proc/meminfo); nothing when the
/// host does not say.
std::optional<std::size_t> available_memory_bytes();
