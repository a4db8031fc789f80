#pragma once
// The private files and directories of the speech-to-text component and of
// its callers (dictation's recording directory and file): files mode 0600,
// directories mode 0700.
//
// A symbolic link at the last component is never followed: files are created
// with O_EXCL|O_NOFOLLOW, and modes are read and set through a descriptor
// opened with O_NOFOLLOW, so a link planted in a shared temporary directory
// cannot redirect or widen what is written. Links among the ancestors are
// followed. Descriptors are close-on-exec.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace tarvik::transcription {

// A new file open for writing only, created with mode 0600 and then hardened
// to it; an existing file (or link) there is an error, the parent is not
// created. "Failed to create private file {path}: {reason}", or the text of
// harden_permissions (the file then stays on disk, closed).
Result<platform::UniqueFd> create_private_file(const std::filesystem::path& path);

// A new directory "<temp dir>/<prefix><uuid v4>" of mode 0700, where the temp
// dir is $TMPDIR, else /tmp. A name already taken is tried again with a new
// uuid, 8 attempts in all ("Failed to create a unique private temp
// directory."); any other failure: "Failed to create private temp directory
// {path}: {reason}"; a directory that cannot be hardened is removed again.
// The caller owns the directory and removes it.
Result<std::filesystem::path> create_private_temp_directory(std::string_view prefix);

// Brings the nine permission bits of `path` to exactly `mode` unless they
// already are, without following a link there. `kind` ("file" or
// "directory") only names the path in the texts
// "Failed to inspect private {kind} {path}: {reason}" and
// "Failed to set private {kind} permissions on {path}: {reason}".
Status harden_permissions(const std::filesystem::path& path, mode_t mode, std::string_view kind);

}  // namespace tarvik::transcription
