/*
 * Wraps dlopen, dlsym and dlclose around a single handle, so loading a library first releases the
 * one held before, even if the new load then fails.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace oxqel {

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& file, std::string* why) {
    Unload();
    // RTLD_NOW binds functions here, so an unresolved one fails Load instead of a later call.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_ && why) {
        const char* message = dlerror();
        *why = message ? message : "cannot load " + file;
    }
    return handle_ != nullptr;
}

void DynamicLibrary::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::EntryPoint(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string DynamicLibrary::FileName(const std::string& name) { return "lib" + name + ".so"; }

}  // namespace oxqel
