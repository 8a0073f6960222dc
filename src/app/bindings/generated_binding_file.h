// Binding files the UI generates, written below the configuration folder as
// "bindings/generated/<profile>/<name>.yaml", owner-only, never over an existing file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::app {

// A name that is one safe path element: runs of anything but ASCII letters, digits, "_" and
// "-" become one "-", ".", "-" and "_" are trimmed from the ends, at most 80 bytes; fallback
// when nothing is left.
std::string safeGeneratedBindingSegment(std::string_view text, std::string_view fallback);

// Writes content as a new file in config_dir/"bindings"/"generated"/<safe profile ID> (made
// 0700): "<stem>.yaml", else "<stem>-2.yaml" … "<stem>-1000.yaml", created exclusively with
// mode 0600; "could not allocate generated binding file name" when all exist. Returns the
// full path.
base::Result<std::string> writeGeneratedBindingFile(const std::filesystem::path& config_dir,
                                                    std::string_view profile_id,
                                                    std::string_view file_name,
                                                    std::string_view content);

}  // namespace ombrel::app
