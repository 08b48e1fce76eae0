// Basic types shared by the host and the plug-in: text, GUID, FILETIME, result
// codes and calling conventions. A host program includes FxHost.h, which pulls
// this in.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// Every host interface member and the progress callback use __stdcall on
// 32-bit Windows; FxPluginMain is __cdecl there. Elsewhere there is only the
// platform's one convention.
#if defined(_WIN32) && !defined(_WIN64)
#define FXAPI __stdcall
#define FXCDECL __cdecl
#else
#define FXAPI
#define FXCDECL
#endif

// UTF-16 text unit at the host and library boundaries.
#if defined(_WIN32)
typedef wchar_t FxChar;
#else
typedef char16_t FxChar;
#endif
static_assert(sizeof(FxChar) == 2, "text is UTF-16");

#if !defined(_WIN32)
// Declared here with the Windows layout: 32-bit, two 16-bit, then 8 bytes.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// 100 ns units since 1601-01-01 UTC, low half first.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};
#endif
static_assert(sizeof(GUID) == 16, "GUID layout");
static_assert(sizeof(FILETIME) == 8 && alignof(FILETIME) == 4, "FILETIME layout");

typedef uint32_t FxResult;

constexpr FxResult FX_OK = 0;
constexpr FxResult FX_E_FAIL = 0xC0000002u;
constexpr FxResult FX_E_NOTSUPPORTED = 0xC0000003u;
constexpr FxResult FX_E_PATH_NOT_FOUND = 0xC0000007u;
constexpr FxResult FX_E_INVALIDARG = 0xC000000Au;
constexpr FxResult FX_E_ALREADY_EXISTS = 0xC000000Du;
constexpr FxResult FX_E_ACCESS_DENIED = 0xC0000010u;
constexpr FxResult FX_E_DISK_FULL = 0xC0000011u;
constexpr FxResult FX_E_NO_MORE_ITEMS = 0xD0000001u;

// Interface numbers answered by QueryInterface.
constexpr int32_t FX_IF_ROOT = 0;
constexpr int32_t FX_IF_PLUGIN = 1;
constexpr int32_t FX_IF_SOURCE_MANAGER = 2;
constexpr int32_t FX_IF_SOURCE = 3;
constexpr int32_t FX_IF_MEDIA_ITEM = 6;
constexpr int32_t FX_IF_MEDIA_ITEM_PROPERTIES = 7;
constexpr int32_t FX_IF_SOURCE_MANAGER_CAPABILITIES = 13;
constexpr int32_t FX_IF_SINK = 14;
constexpr int32_t FX_IF_LOGGER = 21;
constexpr int32_t FX_IF_SINK_CAPABILITIES_PASSIVE = 24;

// Type bits of a media item that belong to the plug-in.
constexpr uint32_t FX_TYPE_FOLDER = 16;
constexpr uint32_t FX_TYPE_NONE = 0x10000000u;
// In a type filter: every file whose extension the file-type table knows.
constexpr uint32_t FX_TYPE_ANY_KNOWN = 8;
// The bits a type filter may carry.
constexpr uint32_t FX_TYPE_FILTER_BITS = 0x1Fu;
