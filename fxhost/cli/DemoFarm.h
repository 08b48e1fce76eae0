// Where fxhost of an installed tree keeps the user's copy of the demo phones.
#pragma once

#include <filesystem>
#include <string>

namespace fxhost {

// The user's copy of the demo phones in `installed`, made on first use in
// fxhost's data folder (beside the import history); empty and why when it
// cannot be made. The installed tree is only read.
std::filesystem::path UserDemoFarm(const std::filesystem::path& installed, std::string& error);

}  // namespace fxhost
