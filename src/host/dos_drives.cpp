/*
 * Keeps the file services and the drive map, makes A: the current drive, and answers path lookups
 * with false and drive_directory() with the empty string, so no DOS path reaches a host file here.
 */
#include "host/dos_drives.h"
// Placeholder until this part is built.
DosDrives::DosDrives(HostFiles& files, DriveMap map, std::string) : host_files(files), drives(std::move(map)) { current = 0; }
void DosDrives::insert_next_diskette(int) {}
std::string DosDrives::drive_directory(int) const { return {}; }
bool DosDrives::resolve_existing(std::string_view, std::string&) { return false; }
bool DosDrives::resolve_for_writing(std::string_view, std::string&, std::string&) { return false; }
bool DosDrives::split(std::string_view, std::string&, std::vector<std::string>&) const { return false; }
bool DosDrives::find_entry(const std::string&, const std::string&, std::string&) { return false; }
