// Reading a module's string table from its file as data: an ELF object's ".oxqel_strings"
// section, or a table file. Every offset and size the file declares is checked against the
// file's size before anything is read.
#include <errno.h>
#include <fcntl.h>
#include <oxqel/byte_order.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "oxqel/internal/resource_strings.h"
#include "oxqel/internal/system_error.h"

namespace oxqel {
namespace {

// An open file, read at offsets.
class DataFile {
public:
    explicit DataFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) {
            error_ = LastSystemError();
            return;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0) {
            error_ = LastSystemError();
        } else if (!S_ISREG(st.st_mode)) {
            error_ = S_ISDIR(st.st_mode) ? EISDIR : ENOEXEC;
        } else {
            size_ = static_cast<uint64_t>(st.st_size);
        }
    }
    ~DataFile() {
        if (fd_ >= 0) close(fd_);
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    uint32_t Error() const { return error_; }
    uint64_t Size() const { return size_; }

    // Reads length bytes at offset into out; 0, ENOEXEC when they lie beyond the file, or the
    // system's error.
    uint32_t Read(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) const {
        if (offset > size_ || length > size_ - offset || length > kStringTableMaxBytes)
            return ENOEXEC;
        out.resize(static_cast<size_t>(length));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n =
                pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return LastSystemError();
            }
            if (n == 0) return ENOEXEC;  // the file shrank under us
            done += static_cast<size_t>(n);
        }
        return 0;
    }

private:
    int fd_;
    uint32_t error_ = 0;
    uint64_t size_ = 0;
};

// The fields of an ELF file that lead to its sections, for either class.
struct ElfLayout {
    bool wide;  // 64-bit class
    uint64_t sectionsAt;
    uint32_t sectionSize;
    uint32_t sectionCount;
    uint32_t namesIndex;
};

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2, kElfLittleEndian = 1;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint32_t kSectionIndexEscape = 0xFFFF;

bool ReadElfLayout(const std::vector<uint8_t>& h, ElfLayout& out) {
    if (h.size() < 52 || h[5] != kElfLittleEndian) return false;
    if (h[4] == kElfClass64 && h.size() >= 64) {
        out = {true, le::Load64(&h[0x28]), le::Load16(&h[0x3A]), le::Load16(&h[0x3C]),
               le::Load16(&h[0x3E])};
        return out.sectionCount == 0 || out.sectionSize >= 64;
    }
    if (h[4] == kElfClass32) {
        out = {false, le::Load32(&h[0x20]), le::Load16(&h[0x2E]), le::Load16(&h[0x30]),
               le::Load16(&h[0x32])};
        return out.sectionCount == 0 || out.sectionSize >= 40;
    }
    return false;
}

struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
};

Section SectionAt(const ElfLayout& elf, const uint8_t* p) {
    if (elf.wide) return {le::Load32(p), le::Load32(p + 4), le::Load64(p + 24), le::Load64(p + 32)};
    return {le::Load32(p), le::Load32(p + 4), le::Load32(p + 16), le::Load32(p + 20)};
}

// The string table section of an ELF file into table (left empty when there is none).
uint32_t ReadElfTable(const DataFile& file, const std::vector<uint8_t>& head,
                      std::vector<uint8_t>& table) {
    ElfLayout elf{};
    if (!ReadElfLayout(head, elf)) return ENOEXEC;
    // Without sections, or with their names where only the extended numbering would say, the
    // object carries no table of ours.
    if (elf.sectionCount == 0 || elf.namesIndex == kSectionIndexEscape) return 0;
    if (elf.namesIndex >= elf.sectionCount) return ENOEXEC;
    std::vector<uint8_t> headers;
    if (uint32_t e =
            file.Read(elf.sectionsAt, uint64_t{elf.sectionCount} * elf.sectionSize, headers))
        return e;
    const Section namesSection =
        SectionAt(elf, headers.data() + size_t{elf.namesIndex} * elf.sectionSize);
    std::vector<uint8_t> names;
    if (uint32_t e = file.Read(namesSection.offset, namesSection.size, names)) return e;
    constexpr size_t kNameLength = sizeof kStringTableSection;  // with its zero
    for (uint32_t k = 0; k < elf.sectionCount; ++k) {
        const Section s = SectionAt(elf, headers.data() + size_t{k} * elf.sectionSize);
        if (s.type == kSectionNoBits || s.name >= names.size() ||
            names.size() - s.name < kNameLength)
            continue;
        if (std::memcmp(names.data() + s.name, kStringTableSection, kNameLength) != 0) continue;
        if (uint32_t e = file.Read(s.offset, s.size, table)) return e;
        return IsWellFormedStringTable(table) ? 0 : ENOEXEC;
    }
    return 0;
}

}  // namespace

uint32_t ModuleStringTable::Open(const std::string& path) {
    table_.clear();
    const DataFile file(path);
    if (file.Error() != 0) return file.Error();
    std::vector<uint8_t> head;
    if (file.Read(0, std::min<uint64_t>(file.Size(), 64), head) != 0 ||
        head.size() < sizeof kElfMagic) {
        return ENOEXEC;
    }
    std::vector<uint8_t> table;
    uint32_t error = ENOEXEC;
    if (std::memcmp(head.data(), kElfMagic, sizeof kElfMagic) == 0) {
        error = ReadElfTable(file, head, table);
    } else if (head.size() >= sizeof kStringTableMagic &&
               std::memcmp(head.data(), kStringTableMagic, sizeof kStringTableMagic) == 0) {
        error = file.Read(0, file.Size(), table);
        if (error == 0 && !IsWellFormedStringTable(table)) error = ENOEXEC;
    }
    if (error == 0) table_ = std::move(table);
    return error;
}

uint32_t ModuleStringTable::OpenOrSearch(const std::string& path) {
    const uint32_t error = Open(path);
    const size_t slash = path.find_last_of("\\/");
    if (error == 0 || slash == std::string::npos || slash + 1 == path.size()) return error;
    const std::string name = path.substr(slash + 1);
    for (const std::string& folder : LibrarySearchFolders()) {
        if (Open(folder.empty() ? name : folder + "/" + name) == 0) return 0;
    }
    return error;
}

std::vector<std::string> LibrarySearchFolders() {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("LD_LIBRARY_PATH"); list && *list) {
        std::string_view rest(list);
        for (;;) {
            const size_t colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
#if defined(__x86_64__)
#define OXQEL_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define OXQEL_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define OXQEL_MULTIARCH "i386-linux-gnu"
#elif defined(__arm__)
#define OXQEL_MULTIARCH "arm-linux-gnueabihf"
#endif
#ifdef OXQEL_MULTIARCH
    for (const char* f : {"/usr/local/lib", "/lib/" OXQEL_MULTIARCH, "/usr/lib/" OXQEL_MULTIARCH})
        folders.emplace_back(f);
#undef OXQEL_MULTIARCH
#else
    folders.emplace_back("/usr/local/lib");
#endif
    for (const char* f : {"/lib", "/usr/lib"}) folders.emplace_back(f);
    return folders;
}

}  // namespace oxqel
