#pragma once
// Where the program keeps what belongs to the user rather than to a disk: the records of
// changes in flight on block devices and disks on servers.

#include <string>

/// $XDG_STATE_HOME/libgraft, or ~/.local/state/libgraft when XDG_STATE_HOME is not an absolute
/// path; "" when neither that nor HOME is set.
std::string libgraft_state_directory();
