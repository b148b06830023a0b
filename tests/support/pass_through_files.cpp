/*
 * Gates the host's file operations: each method that can be refused puts its kind of call to admit
 * and, when let through, returns what the same operation on below_files gives. A refused call
 * comes back as -1 or a default-constructed handle, with errno as admit left it, so an override of
 * admit must set errno before it returns false. The closing methods are the exception in their
 * order, since they call below whatever admit said and sort out the result afterwards. The methods
 * keep no state of their own, so a derived layer can call them by qualified name to get the gate
 * and the hand-on in one step.
 */
#include "pass_through_files.h"

#include <cerrno>

// Only the chosen side of the conditional is evaluated, so a refused open creates no file below
// even when flags hold O_CREAT.
FileHandle PassThroughFiles::open(const std::string& path, int flags, unsigned mode) {
  return admit(FileCall::Open) ? below_files.open(path, flags, mode) : FileHandle();
}

int PassThroughFiles::rename(const std::string& from, const std::string& to) {
  return admit(FileCall::Rename) ? below_files.rename(from, to) : -1;
}

int PassThroughFiles::remove(const std::string& path) {
  return admit(FileCall::Remove) ? below_files.remove(path) : -1;
}

// On a refusal result is left as the caller passed it, so it may be read only after a return of 0.
int PassThroughFiles::status(const std::string& path, FileStatus& result) {
  return admit(FileCall::Status) ? below_files.status(path, result) : -1;
}

int PassThroughFiles::entry_status(const std::string& path, FileStatus& result) {
  return admit(FileCall::Status) ? below_files.entry_status(path, result) : -1;
}

int PassThroughFiles::list(const std::string& directory, std::vector<std::string>& names) {
  return admit(FileCall::List) ? below_files.list(directory, names) : -1;
}

int PassThroughFiles::canonical_path(const std::string& path, std::string& result) {
  return admit(FileCall::CanonicalPath) ? below_files.canonical_path(path, result) : -1;
}

// Because admit is not asked, this call does not move a count kept there: a test that picks the
// nth call must leave it out when numbering.
int PassThroughFiles::make_directory(const std::string& path, unsigned mode) {
  return below_files.make_directory(path, mode);
}

// A refusal is -1 and not 0, since a reader takes 0 for the end of the file. The buffer is not
// touched then.
long PassThroughFiles::read(FileHandle handle, void* buffer, std::size_t size) {
  return admit(FileCall::Read) ? below_files.read(handle, buffer, size) : -1;
}

long PassThroughFiles::write(FileHandle handle, const void* buffer, std::size_t size) {
  return admit(FileCall::Write) ? below_files.write(handle, buffer, size) : -1;
}

std::int64_t PassThroughFiles::seek(FileHandle handle, std::int64_t offset) {
  return admit(FileCall::Seek) ? below_files.seek(handle, offset) : -1;
}

// Asks first but closes below regardless, so a test that refuses closes does not leak a descriptor
// for each one. The handle must not be used again after a return of -1 from a refusal.
int PassThroughFiles::close(FileHandle handle) {
  const bool admitted = admit(FileCall::Close);
  // Taken before the close below, which may set errno itself. If admit refused with EIO and the
  // close below then failed with EBADF, the caller still gets -1 and EIO.
  const int refusal = errno;
  const int result = below_files.close(handle);
  // An admitted close passes on the result and errno from below unchanged.
  if (admitted) return result;
  errno = refusal;
  return -1;
}

int PassThroughFiles::sync(FileHandle handle) {
  return admit(FileCall::Sync) ? below_files.sync(handle) : -1;
}

int PassThroughFiles::start_writeback(FileHandle handle) {
  return admit(FileCall::StartWriteback) ? below_files.start_writeback(handle) : -1;
}

int PassThroughFiles::handle_status(FileHandle handle, FileStatus& result) {
  return admit(FileCall::Status) ? below_files.handle_status(handle, result) : -1;
}

int PassThroughFiles::set_time(FileHandle handle, FileTime time) {
  return admit(FileCall::SetTime) ? below_files.set_time(handle, time) : -1;
}

int PassThroughFiles::set_mode(FileHandle handle, unsigned mode) {
  return admit(FileCall::SetMode) ? below_files.set_mode(handle, mode) : -1;
}

int PassThroughFiles::set_owner(FileHandle handle, unsigned owner, unsigned group) {
  return admit(FileCall::SetOwner) ? below_files.set_owner(handle, owner, group) : -1;
}

int PassThroughFiles::set_blocking(FileHandle handle) {
  return admit(FileCall::SetBlocking) ? below_files.set_blocking(handle) : -1;
}

DirectoryHandle PassThroughFiles::open_directory(const std::string& path) {
  return admit(FileCall::OpenDirectory) ? below_files.open_directory(path) : DirectoryHandle();
}

// Same order as close: ask, save errno, close below, then report the refusal. It is asked under
// the same kind, so a test that fails Close hits directories too.
int PassThroughFiles::close_directory(DirectoryHandle directory) {
  const bool admitted = admit(FileCall::Close);
  const int refusal = errno;
  const int result = below_files.close_directory(directory);
  if (admitted) return result;
  errno = refusal;
  return -1;
}

int PassThroughFiles::sync_directory(DirectoryHandle directory) {
  return admit(FileCall::Sync) ? below_files.sync_directory(directory) : -1;
}

int PassThroughFiles::directory_status(DirectoryHandle directory, FileStatus& result) {
  return admit(FileCall::Status) ? below_files.directory_status(directory, result) : -1;
}

// Goes straight to open_at below and not through this class's own open, so one call is asked about
// once, as OpenAt and never also as Open.
FileHandle PassThroughFiles::open_at(DirectoryHandle directory, const std::string& name, int flags,
                                     unsigned mode) {
  return admit(FileCall::OpenAt) ? below_files.open_at(directory, name, flags, mode) : FileHandle();
}

int PassThroughFiles::status_at(DirectoryHandle directory, const std::string& name,
                                FileStatus& result) {
  return admit(FileCall::StatusAt) ? below_files.status_at(directory, name, result) : -1;
}

int PassThroughFiles::entry_status_at(DirectoryHandle directory, const std::string& name,
                                      FileStatus& result) {
  return admit(FileCall::StatusAt) ? below_files.entry_status_at(directory, name, result) : -1;
}

// A refused listing adds nothing to names, and whatever the caller had in it stays.
int PassThroughFiles::list_at(DirectoryHandle directory, std::vector<std::string>& names) {
  return admit(FileCall::ListAt) ? below_files.list_at(directory, names) : -1;
}

int PassThroughFiles::rename_at(DirectoryHandle directory, const std::string& from,
                                const std::string& to) {
  return admit(FileCall::RenameAt) ? below_files.rename_at(directory, from, to) : -1;
}

int PassThroughFiles::remove_at(DirectoryHandle directory, const std::string& name) {
  return admit(FileCall::RemoveAt) ? below_files.remove_at(directory, name) : -1;
}

int PassThroughFiles::lock_directory(DirectoryHandle directory) {
  return admit(FileCall::Lock) ? below_files.lock_directory(directory) : -1;
}

int PassThroughFiles::sole_open(FileHandle handle) {
  return admit(FileCall::SoleOpen) ? below_files.sole_open(handle) : -1;
}

int PassThroughFiles::lock_image(FileHandle handle) {
  return admit(FileCall::LockImage) ? below_files.lock_image(handle) : -1;
}

void PassThroughFiles::release_leaked_clusters(const std::string& path) {
  // A repair that is skipped changes nothing the layers watch: handed on, never counted.
  below_files.release_leaked_clusters(path);
}

// The empty handle of a refusal means that nothing was started below for this image, so there is
// no disk to close.
DiskHandle PassThroughFiles::serve_image(const std::string& path, const std::string& format,
                                         bool writable) {
  return admit(FileCall::ServeDisk) ? below_files.serve_image(path, format, writable)
                                    : DiskHandle();
}

DiskHandle PassThroughFiles::connect_disk(const std::string& uri, bool writable) {
  return admit(FileCall::ServeDisk) ? below_files.connect_disk(uri, writable) : DiskHandle();
}

std::int64_t PassThroughFiles::disk_size(DiskHandle disk) {
  return admit(FileCall::DiskSize) ? below_files.disk_size(disk) : -1;
}

// Returns a status and not a count of bytes, unlike read. A refusal leaves the buffer as it was.
int PassThroughFiles::disk_read(DiskHandle disk, std::int64_t offset, void* buffer,
                                std::size_t size) {
  return admit(FileCall::DiskRead) ? below_files.disk_read(disk, offset, buffer, size) : -1;
}

int PassThroughFiles::disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                                 std::size_t size) {
  return admit(FileCall::DiskWrite) ? below_files.disk_write(disk, offset, buffer, size) : -1;
}

int PassThroughFiles::disk_flush(DiskHandle disk) {
  return admit(FileCall::DiskFlush) ? below_files.disk_flush(disk) : -1;
}

// Handed on without asking, so a test that fails or counts DiskFlush meets disk_flush alone.
int PassThroughFiles::disk_flush_ahead(DiskHandle disk) {
  return below_files.disk_flush_ahead(disk);
}

int PassThroughFiles::close_disk(DiskHandle disk) {
  // As close: the disk is let go below either way.
  const bool admitted = admit(FileCall::CloseDisk);
  // The close below may overwrite errno, so the reason for the refusal is kept here and put back
  // before returning -1.
  const int refusal = errno;
  const int result = below_files.close_disk(disk);
  if (admitted) return result;
  errno = refusal;
  return -1;
}

int PassThroughFiles::disk_server(DiskHandle disk) {
  return below_files.disk_server(disk);
}

// The text comes from the layer below, which never saw a refused call; the reason for a refusal is
// in errno alone.
std::string PassThroughFiles::disk_failure() const {
  return below_files.disk_failure();
}
