#include "platform/trash.hpp"

#include "core/unicode_text.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>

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

} // namespace velm::platform
