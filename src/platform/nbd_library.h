#pragma once
// libnbd's functions that the served disks call, loaded with the library on first use.

#include <libnbd.h>

#include <string>

#define LIBGRAFT_NBD_FUNCTIONS(F)      \
  F(aio_command_completed)             \
  F(aio_flush)                         \
  F(aio_pread)                         \
  F(aio_pwrite)                        \
  F(can_flush)                         \
  F(close)                             \
  F(connect_socket)                    \
  F(connect_uri)                       \
  F(create)                            \
  F(get_block_size)                    \
  F(get_errno)                         \
  F(get_error)                         \
  F(get_size)                          \
  F(is_read_only)                      \
  F(poll)                              \
  F(shutdown)

/// Each function of libnbd, by its name without the "nbd_" prefix.
struct NbdLibrary {
#define LIBGRAFT_NBD_MEMBER(name) decltype(&::nbd_##name) name = nullptr;
  LIBGRAFT_NBD_FUNCTIONS(LIBGRAFT_NBD_MEMBER)
#undef LIBGRAFT_NBD_MEMBER
};

/// Loads libnbd, once: true, or false with the reason in `error` (every later call says the
/// same).
bool load_libnbd(std::string& error);

/// The functions; only after load_libnbd succeeded.
const NbdLibrary& libnbd();
