// ISourceManager CreateSource: builds and initialises the source object for
// one phone.
#pragma once

#include "host/FxHost.h"

FxResult CreateSourceFor(const FxChar* deviceId, ISource** out);
