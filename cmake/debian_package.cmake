# The Debian package that scripts/package makes with `cpack -G DEB`.

set(LIBGRAFT_MAINTAINER "LIBGRAFT maintainers <libgraft@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libgraft)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LIBGRAFT_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LIBGRAFT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libnbd and libarchive are loaded when a disk first needs them, so dpkg-shlibdeps does not see
# them: the packages that hold the library files the program loads are named here, and the
# libraries it links are added to them.
set(loaded_library_packages)
foreach(prefix LIBNBD LIBARCHIVE)
  get_filename_component(directory "${${prefix}_LINK_FILE}" DIRECTORY)
  execute_process(COMMAND dpkg-query -S "${directory}/${${prefix}_FILE}"
                  OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)")
    message(FATAL_ERROR "no Debian package holds ${directory}/${${prefix}_FILE}")
  endif()
  list(APPEND loaded_library_packages ${CMAKE_MATCH_1})
endforeach()
list(JOIN loaded_library_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The emulators' disk formats (qcow2, VMDK, VDI, VHDX, dynamic VHD) are read and written through
# qemu-nbd; without it only those images are refused.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-utils")
set(CPACK_PACKAGE_VENDOR "LIBGRAFT maintainers")
# The synopsis is the project's description; this is the long description that follows it. CPack
# indents every line by one blank and turns the empty line into the lone "." of a Debian control
# file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "LIBGRAFT is a full-screen terminal program that installs the optional
symbol libraries of a drawing product from library diskettes. For every
diskette it copies the library files that the diskette's manifest lists
into the product's library directory, keeping their dates, and links every
symbol of them into the product's symbol index, which it writes once the
last diskette is done.

The diskettes are diskette images (raw FAT images of 160 KB to 2.88 MB,
ImageDisk files), a floppy drive, or host directories; they are also read
as they are downloaded: compressed images, zip, 7z and tar archives of
images or of a diskette's files, and TeleDisk and CopyQM images. The
fixed disk is a host directory, a PC emulator's hard-disk image (raw, with
or without an MBR, or a fixed VHD) written in place without mounting, or a
card in a reader. Images in the emulators' own formats (qcow2, VMDK, VDI,
VHDX, dynamic VHD) are diskettes and fixed disks too, through qemu-nbd from
qemu-utils, and so are disks on NBD servers. --unattended installs a whole
stack in one command, a key script runs an installation without a
terminal, --plain speaks in plain lines to screen readers and serial
consoles, and --list, --check and --repair look after the index.")

include(CPack)
