// Where this program's own file is: the worker is looked up beside it, the login item runs it, the
// web-view module is found beside it, and a new release is noticed by watching it.
#pragma once

#include <filesystem>

namespace orvex {

// The absolute path of the running program's file as the system knows it (links resolved), or an
// empty path when it cannot be told. After the file was replaced or removed the path it had is
// answered all the same.
std::filesystem::path executable_path();

}  // namespace orvex
