// The capability object made from the device's storages: one Memory each,
// in storage order, as the plug-in reads it (MemType, Location), with the
// free and used bytes and the storage's description where known.
#pragma once

#include <string>
#include <vector>

#include "connphoto/Device.h"

namespace conngp {

std::string CapabilityXml(const std::string& model, const std::vector<Storage>& storages);

}  // namespace conngp
