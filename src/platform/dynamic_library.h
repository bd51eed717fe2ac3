// Dynamic libraries: loaded by path or by name from the search path, entry points found by
// name, unloaded when the object goes.
#pragma once

#include <string>

namespace oxqel {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads a file: a path with a slash is taken as it is, a bare file name is looked for on the
    // search path. On failure *why (when given) receives the loader's message.
    bool Load(const std::string& file, std::string* why = nullptr);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* EntryPoint(const char* name) const;

    // The file name of a library called name on this system: lib<name>.so.
    static std::string FileName(const std::string& name);

private:
    void* handle_ = nullptr;
};

}  // namespace oxqel
