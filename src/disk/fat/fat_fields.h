#pragma once
// Where each field lies in the on-disk structures of a FAT volume and of what holds it: the
// boot sector and its parameter block, a 32-byte directory entry, FAT32's free-cluster record
// (FSInfo), an MBR's partition table and a fixed VHD's footer. Byte offsets from the start of
// each structure; words and longs are stored low byte first (base/bytes.h reads them), but for
// the VHD footer's, which are stored high byte first.

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// The boot sector of a FAT volume: the parameter block DOS 2.0 began, the fields DOS 3.31 and
// 4.0 added, and FAT32's own.
namespace BootSector {
inline constexpr std::size_t BytesPerSector = 11;     // word
inline constexpr std::size_t SectorsPerCluster = 13;  // byte
inline constexpr std::size_t ReservedSectors = 14;    // word: sectors before the first FAT
inline constexpr std::size_t FatCount = 16;           // byte
inline constexpr std::size_t RootEntries = 17;        // word: 0 on FAT32
inline constexpr std::size_t TotalSectors16 = 19;     // word: 0 when TotalSectors32 holds it
inline constexpr std::size_t Media = 21;              // byte
inline constexpr Byte FixedDiskMedia = 0xF8;          // every fixed disk's; diskettes have others
inline constexpr std::size_t FatSectors16 = 22;       // word: 0 on FAT32
inline constexpr std::size_t SectorsPerTrack = 24;    // word
inline constexpr std::size_t Heads = 26;              // word
inline constexpr std::size_t HiddenSectors = 28;      // long: sectors before the volume
inline constexpr std::size_t TotalSectors32 = 32;     // long
// FAT12 and FAT16: the extended block that follows the parameter block.
inline constexpr std::size_t VolumeSerial = 39;  // long
// FAT32: its parameter block goes on where the extended block of the others lies.
inline constexpr std::size_t Fat32FatSectors = 36;    // long
inline constexpr std::size_t Fat32RootCluster = 44;   // long
inline constexpr std::size_t Fat32InfoSector = 48;    // word: the FSInfo sector, 0 = none
inline constexpr std::size_t Fat32VolumeSerial = 67;  // long
// The two bytes that end a boot sector and an MBR alike.
inline constexpr std::size_t Signature = 510;
inline constexpr Byte SignatureFirst = 0x55;
inline constexpr Byte SignatureSecond = 0xAA;
}  // namespace BootSector

// A 32-byte directory entry.
namespace DirectoryEntry {
inline constexpr std::size_t Bytes = 32;
inline constexpr std::size_t Name = 0;            // the base name, then the extension
inline constexpr std::size_t NameBytes = 11;      // both, padded with spaces
inline constexpr std::size_t BaseBytes = 8;       // the base name's part
inline constexpr std::size_t Extension = 8;       // where the extension begins
inline constexpr std::size_t ExtensionBytes = 3;  // the extension's part
inline constexpr std::size_t Attributes = 11;     // byte
inline constexpr std::size_t CreatedTenths = 13;  // byte: tenths of a second past the time
inline constexpr std::size_t CreatedTime = 14;    // word
inline constexpr std::size_t CreatedDate = 16;    // word
inline constexpr std::size_t AccessedDate = 18;   // word
inline constexpr std::size_t ClusterHigh = 20;    // word: the first cluster's high half (FAT32)
inline constexpr std::size_t Time = 22;           // word: last written
inline constexpr std::size_t Date = 24;           // word: last written
inline constexpr std::size_t ClusterLow = 26;     // word: the first cluster's low half
inline constexpr std::size_t Size = 28;           // long
// What the first byte of the name says besides a name.
inline constexpr Byte EndMark = 0x00;      // this entry and all after it were never used
inline constexpr Byte DeletedMark = 0xE5;  // a deleted entry
inline constexpr Byte E5StandIn = 0x05;    // a name that begins with the byte 0xE5
}  // namespace DirectoryEntry

// Attribute bits of a directory entry.
inline constexpr Byte FatReadOnly = 0x01;
inline constexpr Byte FatVolumeLabel = 0x08;
inline constexpr Byte FatDirectory = 0x10;
inline constexpr Byte FatArchive = 0x20;   // set by DOS on every file it writes
inline constexpr Byte FatLongName = 0x0F;  // all four low bits: a long-name entry

// FAT32's free-cluster record: its two signatures, the free count and where to look for one.
namespace FsInfo {
inline constexpr std::size_t LeadSignature = 0;      // long
inline constexpr std::size_t StructSignature = 484;  // long
inline constexpr std::size_t FreeCount = 488;        // long
inline constexpr std::size_t NextFree = 492;         // long
inline constexpr std::uint32_t Lead = 0x41615252;
inline constexpr std::uint32_t Struct = 0x61417272;
inline constexpr std::uint32_t Unknown = 0xFFFFFFFF;  // no count, or no hint where to look
}  // namespace FsInfo

// The partition table of an MBR: four 16-byte entries before the boot signature.
namespace PartitionTable {
inline constexpr std::size_t Entries = 446;
inline constexpr std::size_t EntryBytes = 16;
inline constexpr std::size_t EntryCount = 4;
// The fields of one entry.
inline constexpr std::size_t Status = 0;        // byte: 0x80 active, 0 inactive
inline constexpr std::size_t Type = 4;          // byte
inline constexpr std::size_t FirstSector = 8;   // long
inline constexpr std::size_t SectorCount = 12;  // long
}  // namespace PartitionTable

// The 512-byte footer of a VHD, whose numbers are stored high byte first.
namespace VhdFooter {
inline constexpr std::size_t Cookie = 0;     // 8 bytes: "conectix"
inline constexpr std::size_t DiskType = 60;  // long
inline constexpr std::uint32_t FixedDisk = 2;
}  // namespace VhdFooter
