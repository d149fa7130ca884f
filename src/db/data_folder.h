#pragma once

#include <filesystem>

// The data folder: $HOME/.local/share/Quillmark, or ./Quillmark when HOME is unset, empty, relative or
// not valid UTF-8. An earlier "Marrowby" folder beside it is moved there once. Created with mode 0700;
// never fails.
std::filesystem::path data_folder();

// Creates the folder (and missing parents) and makes the last part owner-only.
void create_private_folder(const std::filesystem::path& folder);
