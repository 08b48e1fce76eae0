// The host side of the module boundary, in one include: references, file
// types, the transfer log, device events, progress, the module and its items.
#pragma once

#include "fxhost/phone/FileTypes.h"
#include "fxhost/phone/Items.h"
#include "fxhost/phone/Module.h"
#include "fxhost/phone/ProgressHook.h"
#include "fxhost/phone/Ref.h"
#include "fxhost/phone/SourceNotify.h"
#include "fxhost/phone/TransferLog.h"
