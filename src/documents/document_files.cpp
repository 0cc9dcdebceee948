#include "documents/document_files.hpp"

#include "core/file_calls.hpp"
#include "core/unicode_text.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_rules.hpp"
#include "notes/picture_check.hpp"
#include "notes/uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::documents {

namespace fs = std::filesystem;

namespace {

// Owns a file descriptor for the length of one operation.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Closes now; a failing close (a deferred write error) is reported.
    int close() {
        if (m_fd < 0)
            return 0;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

  private:
    int m_fd;
};

Result<> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all_fd(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<fs::path> canonical_path(const fs::path& path, int* error) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        *error = errno;
        return std::nullopt;
    }
    return fs::path(buffer);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i]))
            return false;
    }
    return true;
}

} // namespace

TempFileGuard::~TempFileGuard() {
    if (!m_path.empty())
        (void)::unlink(m_path.c_str());
}

TempDirGuard::~TempDirGuard() {
    if (m_path.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path system_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0')
        return fs::path(dir);
    return fs::path("/tmp");
}

Result<fs::path> create_temp_work_dir() {
    fs::path dir = system_temp_dir() / ("velm-document-" + notes::new_uuid_v4());
    if (::mkdir(dir.c_str(), 0700) != 0)
        return fail(app_error_from_errno(errno));
    return dir;
}

Result<> write_new_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok())
        return fail(app_error_from_errno(errno));
    VELM_TRY(write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

std::string export_extension(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "..")
        return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

Result<fs::path> validate_export_path(std::string_view text, std::span<const std::string_view> allowed) {
    // The system calls would cut a NUL and write another file.
    if (text.find('\0') != std::string_view::npos)
        return fail("invalidInput", "导出路径或格式无效");
    fs::path path(text);
    std::string name = path.filename().string();
    std::string ext = export_extension(path);
    bool allowed_ext = !ext.empty() && std::find(allowed.begin(), allowed.end(), ext) != allowed.end();
    if (!path.is_absolute() || name.empty() || name == "." || name == ".." || !allowed_ext)
        return fail("invalidInput", "导出路径或格式无效");
    struct stat st {};
    fs::path parent = path.parent_path();
    if (parent.empty() || ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("invalidInput", "导出目录不存在");
    // The rename would put the document in place of a pipe, a socket or a device; a folder is left
    // to the rename, which refuses it.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return fail("invalidInput", "导出路径或格式无效");
    return path;
}

Result<std::vector<std::uint8_t>> read_document_file(const fs::path& path) {
    // Non-blocking, so that opening a FIFO with no writer returns at once; the type check below
    // then refuses it, and the flag is cleared before a regular file is read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok())
        return fail(app_error_from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(app_error_from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return fail("invalidInput", "请选择文件");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(app_error_from_errno(errno));

    constexpr std::size_t kCap = kDocumentReadLimit + 1;
    std::vector<std::uint8_t> bytes;
    std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    bytes.resize(std::min(expected + 1, kCap));
    std::size_t filled = 0;
    while (filled < kCap) {
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2 + 4096, kCap));
        ssize_t n = read_some_fd(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            return fail(app_error_from_errno(errno));
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > kDocumentReadLimit)
        return fail("documentTooLarge", "文档超过64 MiB");
    bytes.resize(filled);
    return bytes;
}

fs::path export_temp_path(const fs::path& target) {
    return target.parent_path() / (".velm-document-" + notes::new_uuid_v4() + ".tmp");
}

Result<> write_document_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kDocumentWriteLimit)
        return fail("documentTooLarge", "导出文档超过128 MiB");
    fs::path temp = export_temp_path(target);
    TempFileGuard guard(temp);
    {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.ok())
            return fail(app_error_from_errno(errno));
        VELM_TRY(write_all(fd.get(), bytes));
        if (::fsync(fd.get()) != 0)
            return fail(app_error_from_errno(errno));
        if (fd.close() != 0)
            return fail(app_error_from_errno(errno));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

// The name a chosen path stands for: its last real component, so "dir/" and "dir/." name "dir"
// (and are then refused as a folder when read), while a path that ends in a root or ".." has none.
static std::string last_path_component(std::string_view text) {
    std::string name;
    for (const auto& component : fs::path(text)) {
        std::string part = component.string();
        if (part.empty() || part == "." || part == "/")
            continue;
        name = std::move(part);
    }
    return name;
}

Result<DocumentFile> read_document_for_page(std::string_view text) {
    fs::path path(text);
    std::string name = last_path_component(text);
    if (name.empty() || name == ".." || text.find('\0') != std::string_view::npos)
        return fail("invalidInput", "文件路径无效");
    auto bytes = VELM_TRY(read_document_file(path));
    return DocumentFile{std::move(name), std::move(bytes)};
}

Result<> write_document_for_page(std::string_view path, std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAllowed[] = {"md", "docx"};
    auto target = VELM_TRY(validate_export_path(path, kAllowed));
    return write_document_file(target, bytes);
}

bool parses_as_uuid(std::string_view s) {
    if (s.size() == 32)
        return std::all_of(s.begin(), s.end(), is_hex);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        return is_hyphenated_uuid(s.substr(1, 36));
    if (s.size() == 45) {
        std::string prefix(s.substr(0, 9));
        for (char& c : prefix)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return prefix == "urn:uuid:" && is_hyphenated_uuid(s.substr(9));
    }
    return is_hyphenated_uuid(s);
}

Result<DocumentFile> read_note_attachment(const AppPaths& paths, std::string_view note_id,
                                          std::string_view relative_path) {
    if (!parses_as_uuid(note_id))
        return fail("unsafePath", "便签标识无效");
    VELM_TRY(notes::read_note(paths, note_id));
    std::string prefix = "images/" + std::string(note_id) + "/";
    if (!relative_path.starts_with(prefix))
        return fail("unsafePath", "图片不属于此便签");
    std::string_view name = relative_path.substr(prefix.size());
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
        return fail("unsafePath", "图片路径无效");

    fs::path note_dir = notes::note_images_dir(paths.data_dir, note_id);
    int error = 0;
    auto root = canonical_path(note_dir.parent_path(), &error);
    if (!root)
        return fail(app_error_from_errno(error));
    auto folder = canonical_path(note_dir, &error);
    if (!folder)
        return fail(app_error_from_errno(error));
    if (folder->parent_path() != *root)
        return fail("unsafePath", "图片目录超出便签附件根");
    auto file = canonical_path(*folder / std::string(name), &error);
    if (!file)
        return fail(app_error_from_errno(error));
    if (file->parent_path() != *folder)
        return fail("unsafePath", "图片路径超出便签目录");
    auto bytes = VELM_TRY(read_document_file(*file));
    // The export draws its pictures in a page (an SVG to PNG, the print document's pictures): one
    // the store would refuse never reaches it, as the asset scheme never hands it to a preview.
    std::string extension = fs::path(std::string(name)).extension().string();
    VELM_TRY(notes::check_picture(bytes, ascii_lower(std::string_view(extension).substr(extension.empty() ? 0 : 1))));
    return DocumentFile{std::string(name), std::move(bytes)};
}

std::optional<std::string> file_url(const fs::path& path) {
    if (!path.is_absolute())
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.native()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace velm::documents
