#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The data folder: .local/share/Quillmark under the home folder (home_folder in base/files.h). An earlier
// "Marrowby" folder beside it is moved there once. It is the user's alone: it must be a real folder, not a link,
// owned by this user, and every call takes away what others may do with it (0755 becomes 0700). The error is a
// short phrase: "no home folder", "the data folder {} belongs to another user", or why it could not be made or
// opened.
std::expected<std::filesystem::path, std::string> data_folder();
