/*
 * Loads the panel's files into a map keyed by request path, which then answers the lookups. A file
 * that fails to load adds a line to the problems and has no entry, so Find gives null for it. The
 * default folder comes from a separate static function, which a caller can use before building the
 * object.
 */
#include "page_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace oxqel::web {

namespace {

const char* const kHtml = "text/html; charset=utf-8";
const char* const kJs = "text/javascript; charset=utf-8";
const char* const kCss = "text/css; charset=utf-8";

}  // namespace

PageFiles::PageFiles(const std::string& pageFolder, const std::string& chartFolder) {
    // Load stands left of && so that it still runs after an earlier file failed, and each missing
    // file is reported.
    pageComplete_ = Load(pageFolder + "/index.html", "/", kHtml) && pageComplete_;
    pageComplete_ = Load(pageFolder + "/panel.js", "/panel.js", kJs) && pageComplete_;
    pageComplete_ = Load(pageFolder + "/panel.css", "/panel.css", kCss) && pageComplete_;
    Load(chartFolder + "/dygraph.min.js", "/lib/dygraph.min.js", kJs);
    Load(chartFolder + "/dygraph.min.css", "/lib/dygraph.min.css", kCss);
}

bool PageFiles::Load(const std::string& file, const std::string& path,
                     const std::string& contentType) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    // An empty file is no failure: inserting nothing sets the fail bit of bytes, not of in.
    if (!in || in.bad()) {
        problems_.push_back("cannot read " + file + ": " + std::strerror(errno));
        return false;
    }
    files_[path] = {contentType, bytes.str()};
    return true;
}

const PageFile* PageFiles::Find(const std::string& path) const {
    auto found = files_.find(path == "/index.html" ? "/" : path);
    return found == files_.end() ? nullptr : &found->second;
}

std::string PageFiles::DefaultPageFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two steps up drop the program's name and its folder: /usr/bin/oxweb gives
        // /usr/share/oxqel/web.
        const std::filesystem::path installed =
            program.parent_path().parent_path() / "share/oxqel/web";
        if (std::filesystem::exists(installed / "index.html", error)) return installed.string();
    }
    // A path fixed at build time, also used when the link to the program cannot be read.
    return OXWEB_SOURCE_PAGE_FOLDER;
}

}  // namespace oxqel::web
