#pragma once

#include "shell/text.hpp"

#include <string>
#include <vector>

namespace orvante::shell {

// The empty files a platform made to hold download names, each until its download ends. What is
// still held when the program ends is let go then, so that none outlives the program even when a
// download never reported its end.
class HeldNames {
public:
    using RemoveIfEmpty = void (*)(const NativePath::string_type& path);

    explicit HeldNames(RemoveIfEmpty remove) : m_remove(remove) {}
    ~HeldNames() { release_all(); }
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;

    void hold(NativePath::string_type path);
    // Lets go of `path`: its file is removed if it is still empty.
    void release(const NativePath::string_type& path);
    // Lets go of `path` and leaves its file, the download's now.
    void keep(const NativePath::string_type& path);
    void release_all();

private:
    RemoveIfEmpty m_remove;
    std::vector<NativePath::string_type> m_held; // only touched on the UI thread
};

} // namespace orvante::shell
