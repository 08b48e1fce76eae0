// Result codes of the phone simulator: the connectivity library's own codes that
// callers test for, and the simulator's codes for everything else. README.md
// lists them for users of the simulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace connsim {

// Codes a real library answers and callers translate.
constexpr uint32_t kOk = 0;
constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kCancelAnswer = 0x80100020u;  // answered by a file notification routine
constexpr uint32_t kNoSpace = 0x80300001u;
constexpr uint32_t kTargetIsFolder = 0x80400003u;  // copy to the phone: a folder has the target's name
constexpr uint32_t kTargetExists = 0x8040000Bu;    // copy to the phone: a file has the target's name
constexpr uint32_t kFileReadOnly = 0x80400007u;    // the file to replace or delete is read-only
constexpr uint32_t kFolderReadOnly = 0x80500006u;  // the folder cannot be written
constexpr uint32_t kNotFound = 0x80500005u;        // phone file or folder, or PC folder, not found
constexpr uint32_t kSourceNotFound = 0x80500001u;  // copy to the phone: the PC file is not there

// The simulator's own codes.
constexpr uint32_t kNotInitialised = 0x80000001u;
constexpr uint32_t kInvalidArgument = 0x80000002u;
constexpr uint32_t kInvalidHandle = 0x80000003u;
constexpr uint32_t kInternal = 0x80000004u;
constexpr uint32_t kIoError = 0x80000005u;
// A phone file or folder that cannot be read. Deliberately none of the codes a
// caller takes for "cannot be written", which would blame the PC side.
constexpr uint32_t kCannotRead = 0x80000006u;
constexpr uint32_t kCancelled = 0x80100021u;  // a file notification routine answered kCancelAnswer
constexpr uint32_t kNoPhone = 0x80200001u;    // no such phone, or it has gone since it was opened

// Status word of a device notification: event kind in bits 0-15, detail in
// bits 16-23, connection kind in bits 24-31.
constexpr uint32_t kDeviceArrived = 1;
constexpr uint32_t kDeviceRemoved = 2;
constexpr uint32_t DeviceStatus(uint32_t kind, uint32_t connectionKind) {
    return kind | (1u << 16) | ((connectionKind & 0xFFu) << 24);
}

// File notification events.
constexpr uint32_t kFileEventBegin = 0x100;     // value: the file's size (cut to 32 bits)
constexpr uint32_t kFileEventProgress = 0x200;  // value: percent done

// Option word of ordinal 318.
constexpr uint32_t kCopyToPc = 2;
constexpr uint32_t kCopyToPhone = 4;
constexpr uint32_t kKeepBoth = 0x10;  // copy to the phone: store under a new name when the target exists
constexpr uint32_t kReplace = 0x20;   // copy to the phone: replace an existing target file

// Type value that ordinal 100 gives for "x-obex/capability".
constexpr uint32_t kTypeCapability = 0x0C000001u;
// Largest capability.xml that ordinal 320 serves from a phone folder (64 MiB);
// a larger or endless one is answered with kIoError, read no further.
constexpr size_t kMaxObjectBytes = size_t{64} << 20;

}  // namespace connsim
