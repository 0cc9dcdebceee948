#include "platform/trash.hpp"

#include "core/unicode_text.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

AppError trash_error(const std::filesystem::path& path, std::string reason) {
    AppError error = new_app_error_owned("trash", "移入回收站失败: " + std::move(reason));
    return with_detail_string(std::move(error), "path", path_text(path));
}

} // namespace

Result<> move_to_trash(const std::filesystem::path& path) {
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error))
        return {};
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!error)
        return fail(trash_error(path, "未知错误"));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return fail(trash_error(path, "操作已取消"));
    return fail(trash_error(path, error->message != nullptr ? error->message : "未知错误"));
}

bool trash_holds_name(const std::filesystem::path& path, std::string_view name) {
    namespace fs = std::filesystem;
    struct stat file {};
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (::stat(folder.c_str(), &file) != 0)
        return false;
    const auto holds = [&](const fs::path& files) {
        struct stat entry {};
        return ::lstat((files / fs::path(std::string(name))).c_str(), &entry) == 0;
    };
    const fs::path home_trash = fs::path(g_get_user_data_dir()) / "Trash";
    struct stat home {};
    fs::path home_fs = home_trash;
    while (::stat(home_fs.c_str(), &home) != 0 && home_fs.has_parent_path() && home_fs != home_fs.parent_path())
        home_fs = home_fs.parent_path();
    if (home.st_dev == file.st_dev)
        return holds(home_trash / "files");
    // The top of the mount the file is on: the last folder up that is still on its device.
    fs::path top = fs::absolute(folder);
    for (fs::path up = top.parent_path(); up != top; top = up, up = top.parent_path()) {
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != file.st_dev)
            break;
    }
    return holds(top / ".Trash" / std::to_string(::getuid()) / "files") ||
           holds(top / (".Trash-" + std::to_string(::getuid())) / "files");
}

} // namespace velm::platform
