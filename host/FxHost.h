// Everything a host program needs to load and drive the plug-in module:
// basic types and result codes, host-boundary records, host interfaces.
#pragma once

#include "host/FxInterfaces.h"
#include "host/FxRecords.h"
#include "host/FxTypes.h"

// File name of the module on every platform.
#define FX_PLUGIN_MODULE_NAME "DUZAZIduduzi.zyn"
#define FX_PLUGIN_ENTRY_NAME "FxPluginMain"
