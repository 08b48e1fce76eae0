// Identity of the plug-in, shared by the plug-in object and the device records.
#pragma once

#include "host/FxTypes.h"

// {EAD73274-3BC9-4878-B344-6BE74A12B27A}
constexpr GUID PLUGIN_ID = {0xEAD73274u, 0x3BC9, 0x4878, {0xB3, 0x44, 0x6B, 0xE7, 0x4A, 0x12, 0xB2, 0x7A}};

constexpr char16_t PLUGIN_DISPLAY_NAME[] = u"ZUVUD Service Manager";
constexpr char16_t CONNECTIVITY_LIBRARY_FILE[] = u"ConnAPI.dll";

constexpr uint32_t PLUGIN_FLAGS = 7;
constexpr int32_t PRIMARY_CAPABILITIES = 3;
constexpr int32_t SECONDARY_CAPABILITIES = 1;
