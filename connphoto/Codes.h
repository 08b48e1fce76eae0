// Result codes of the libgphoto2 implementation of the connectivity library:
// the library's own codes that callers test for, and codes of its own for the
// rest, the same values the phone simulator answers for the same causes, so
// that a host sees one library whichever serves it.
#pragma once

#include <cstdint>

namespace conngp {

constexpr uint32_t kOk = 0;
constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kCancelAnswer = 0x80100020u;  // answered by a file notification routine
constexpr uint32_t kNoSpace = 0x80300001u;
constexpr uint32_t kTargetIsFolder = 0x80400003u;  // a folder has the target's name
constexpr uint32_t kTargetExists = 0x8040000Bu;    // copy to the device: a file has the target's name
constexpr uint32_t kFileReadOnly = 0x80400007u;    // the PC file to replace is read-only
constexpr uint32_t kFolderReadOnly = 0x80500006u;  // the PC folder cannot be written, the PC file read
constexpr uint32_t kNotFound = 0x80500005u;        // no such file or folder; a path or name refused
constexpr uint32_t kSourceNotFound = 0x80500001u;  // copy to the device: the PC file is not there

constexpr uint32_t kNotInitialised = 0x80000001u;
constexpr uint32_t kInvalidArgument = 0x80000002u;
constexpr uint32_t kInvalidHandle = 0x80000003u;
constexpr uint32_t kInternal = 0x80000004u;
constexpr uint32_t kIoError = 0x80000005u;
// A device file or folder that cannot be read: none of the "cannot be
// written" codes, which a caller would blame on its PC folder.
constexpr uint32_t kCannotRead = 0x80000006u;
constexpr uint32_t kCancelled = 0x80100021u;
constexpr uint32_t kNoPhone = 0x80200001u;  // no such device, or it has gone since it was opened

// Device notification status: kind in bits 0-15, detail 1 in bits 16-23,
// connection kind in bits 24-31.
constexpr uint32_t kDeviceArrived = 1;
constexpr uint32_t kDeviceRemoved = 2;
constexpr uint32_t kConnectionKind = 2;
constexpr uint32_t DeviceStatus(uint32_t kind) { return kind | (1u << 16) | (kConnectionKind << 24); }

constexpr uint32_t kFileEventBegin = 0x100;     // value: the file's size, cut to 32 bits
constexpr uint32_t kFileEventProgress = 0x200;  // value: percent done

constexpr uint32_t kCopyToPc = 2;
constexpr uint32_t kCopyToPhone = 4;
constexpr uint32_t kKeepBoth = 0x10;
constexpr uint32_t kReplace = 0x20;

constexpr uint32_t kTypeCapability = 0x0C000001u;  // ordinal 100 for "x-obex/capability"

}  // namespace conngp
