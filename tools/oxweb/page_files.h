// The panel's files, read once at start into memory: the page's folder (index.html, panel.js,
// panel.css) and the chart library from where Debian installs it. A request names one of these
// paths exactly, so no path from a URL ever reaches the file system.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace oxqel::web {

struct PageFile {
    std::string contentType;
    std::string bytes;
};

class PageFiles {
public:
    // Reads the page from pageFolder and the chart library from chartFolder. Problems (a file
    // missing or unreadable) are in Problems(): the page's own files are needed, the chart's
    // are not (the page then says it draws no trend).
    PageFiles(const std::string& pageFolder, const std::string& chartFolder);

    // The file of a request path ("/" is the page), or null.
    const PageFile* Find(const std::string& path) const;
    const std::vector<std::string>& Problems() const { return problems_; }
    bool PageComplete() const { return pageComplete_; }

    // Where the page is installed beside this program (share/oxqel/web below its prefix), or
    // the source tree's copy for a program run from its build folder.
    static std::string DefaultPageFolder();
    static constexpr const char* kChartFolder = "/usr/share/javascript/dygraphs";

private:
    bool Load(const std::string& file, const std::string& path, const std::string& contentType);

    std::map<std::string, PageFile> files_;
    std::vector<std::string> problems_;
    bool pageComplete_ = true;
};

}  // namespace oxqel::web
