// What the editor remembers between sessions, for every instance of the
// user's: a small text file in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config on Linux, %APPDATA% on Windows, then
// ventrix/editor.conf), one "name=value" a line. Reading a missing or
// damaged file gives the defaults; a file that cannot be written is no
// failure: the choice holds for the session.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace KT_editor_settings {

// The user's scale: 0 for automatic (the host's, else the desktop's), else
// 100, 150 or 200. The one this process remembered last, else the file's.
int32_t scale();
// Remembers the scale, for this process in any case; false when the file
// could not be written.
bool setScale(int32_t percent);

// The file in use: the user's, or the one given to useFile.
std::string file();
// Reads and writes another file from now on (an empty name: the user's),
// forgetting what this process remembered.
void useFile(const std::string& path);

// Platform part: the user's file ("" when the system has no folder for it),
// opening a file by its UTF-8 name, making the folders a file goes in.
std::string userFile();
std::FILE* open(const std::string& path, const char* mode);
bool makeFolders(const std::string& path);
// Puts from in the place of to (replacing it); false leaves both.
bool moveOver(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

}  // namespace KT_editor_settings
