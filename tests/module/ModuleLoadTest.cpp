// The built module as any host loads it: by path, through FxPluginMain only,
// with the connectivity library found beside it. Debugger lines are read back
// from FX_DEBUG_OUTPUT.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "connsim/ConnSimControl.h"
#include "host/FxHost.h"

#ifndef FX_MODULE_PATH
#error "FX_MODULE_PATH names the built module"
#endif

namespace {

// Drives one plug-in object through a host's whole sequence: load the library, fetch the entry,
// load the plug-in, count the sources after one simulated attachment, unload and release. The
// debug text gathered on the way goes to a temporary file, which ReadAll returns whole at the end.
// The library stays mapped until those checks are done.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ModuleLoad, HostSeesThePluginThroughItsOneExport) {
    const std::string debugFile = ::testing::TempDir() + "fx-module-debug.txt";
    // Debug output is appended, so a file left by an earlier run could satisfy the searches below.
    std::remove(debugFile.c_str());
    // Set before dlopen, so that lines written from loading onwards can reach the file.
    setenv("FX_DEBUG_OUTPUT", debugFile.c_str(), 1);
    ConnSim_Reset();
    ConnSim_SetFarm(nullptr);

    // RTLD_NOW turns an unresolved symbol into a failure here instead of at some later call.
    void* module = dlopen(FX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<FxPluginMainFn>(dlsym(module, FX_PLUGIN_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    // Nothing but the entry is visible.
    EXPECT_EQ(dlsym(module, "_ZN11CSDKWrapper8InstanceEv"), nullptr);

    IFxPlugin* plugin = nullptr;
    ASSERT_TRUE(entry(&plugin));
    char16_t name[64] = {};
    plugin->GetName(reinterpret_cast<FxChar*>(name), 64);
    EXPECT_EQ(std::u16string(name), u"ZUVUD Service Manager");
    EXPECT_EQ(plugin->GetFlags(), 7u);
    EXPECT_NE(plugin->Load(), nullptr);

    void* out = nullptr;
    ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &out));
    auto* manager = static_cast<ISourceManager*>(out);
    EXPECT_EQ(manager->Initialize(), FX_OK);
    ConnSim_Attach(reinterpret_cast<const FxChar*>(u"usb\\module-test"), reinterpret_cast<const FxChar*>(u"P"), 16, 1);
    EXPECT_TRUE(ConnSim_WaitIdle(60000));  // ends once delivered; the bound only stops a hang
    IEnumSource* sources = nullptr;
    ASSERT_EQ(manager->EnumSources(&sources), FX_OK);
    int32_t count = 0;
    EXPECT_EQ(sources->GetCount(&count), FX_OK);
    EXPECT_EQ(count, 1);
    sources->Release();
    EXPECT_TRUE(plugin->Unload());
    manager->Release();
    // The manager's reference is given back first; the plug-in must then report 0.
    EXPECT_EQ(plugin->Release(), 0);
    unsetenv("FX_DEBUG_OUTPUT");

    // Read before dlclose, so the last lines must come from the releases above and not from
    // unloading.
    const std::string lines = ReadAll(debugFile);
    // The searches ignore order and repeats, but the spelling must match byte for byte.
    for (const char* expected :
         {"DuzazIduduzi:SDKThread:Processing message 1.\n",
          "DuzazIduduzi:SDKThread:Done Processing message 5, result = 1 [0].\n", "DuzazIduduzi:Operation timed out.\n",
          "DuzazIduduzi:SDKThread:Wrapping up SDK Thread\n", "Deleteing the SDK Wrapper object.\n"})
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\nin:\n" << lines;
    dlclose(module);
}

}  // namespace
