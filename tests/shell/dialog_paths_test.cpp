#include "shell/dialog_paths.hpp"

#include <gtest/gtest.h>

namespace {

using velm::shell::with_filter_extension;

TEST(SaveDialogName, TakesTheChosenFilterExtensionOnlyWhenItHasNone) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/note", "pdf", "/home/u/note.pdf"},
        {"/home/u/note", "docx", "/home/u/note.docx"},
        {"/home/u/导出测试", "pdf", "/home/u/导出测试.pdf"},
        {"/home/u/note.", "pdf", "/home/u/note.pdf"},
        {"/home/u/.md", "docx", "/home/u/.md.docx"},
        // A name with an extension keeps it, even another filter's: the export's own rules judge it.
        {"/home/u/note.md", "pdf", "/home/u/note.md"},
        {"/home/u/Note.PDF", "pdf", "/home/u/Note.PDF"},
        {"/home/u/note.txt", "docx", "/home/u/note.txt"},
        {"/home/u/v1.2/note", "pdf", "/home/u/v1.2/note.pdf"},
        {"/home/u/note", "", "/home/u/note"},
        {"/home/u/", "pdf", "/home/u/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_filter_extension(c.path, c.extension), c.expected) << c.path << " + " << c.extension;
}

} // namespace
