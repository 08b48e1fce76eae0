// The host side of the module boundary, in one include: references, file
// types, the transfer log, device events, progress, the module and its items.
#pragma once

#include "fxhost/FileTypes.h"
#include "fxhost/Items.h"
#include "fxhost/Module.h"
#include "fxhost/ProgressHook.h"
#include "fxhost/Ref.h"
#include "fxhost/SourceNotify.h"
#include "fxhost/TransferLog.h"
